# The route that runs the 32-bit Wine loader where the kernel cannot start
# 32-bit Linux programs: qemu-user behind a private binfmt_misc handler,
# with the preload shim (nrshim.c) built here.  Sets KEL_WINE_QEMU to the
# wrapper (used like "wine") when qemu-i386-static, wine32 and a gcc that
# makes 32-bit code are there; the test decides at run time whether it is
# needed.  See README.md beside this file.
set(KEL_WINE_QEMU "")
find_program(KEL_QEMU_I386 qemu-i386-static)
find_program(KEL_WINE_LAUNCHER wine)
find_program(KEL_HOST_GCC gcc)
if(NOT KEL_QEMU_I386 OR NOT KEL_WINE_LAUNCHER OR NOT KEL_HOST_GCC OR NOT EXISTS /usr/lib/wine/wine)
  message(STATUS "Wine tests: no qemu-user route for the 32-bit module (qemu-user-static, wine32 or gcc missing)")
  return()
endif()
set(w32_src ${CMAKE_CURRENT_LIST_DIR})
set(KEL_W32_DIR ${CMAKE_CURRENT_BINARY_DIR}/w32)
set(KEL_W32_SHIM ${KEL_W32_DIR}/shim)
set(KEL_WINE ${KEL_WINE_LAUNCHER})
configure_file(${w32_src}/qemu-i386-binfmt.in ${KEL_W32_DIR}/qemu-i386-binfmt @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
configure_file(${w32_src}/wine-qemu.in ${KEL_W32_DIR}/wine-qemu @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The shim is freestanding 32-bit code (no 32-bit C library needed); the
# 64-bit twin is empty, for 64-bit programs that inherit LD_PRELOAD.
set(shim32 ${KEL_W32_SHIM}/lib/i386-linux-gnu/libqemunr.so)
set(shim64 ${KEL_W32_SHIM}/lib/x86_64-linux-gnu/libqemunr.so)
add_custom_command(OUTPUT ${shim32} ${shim64}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KEL_W32_SHIM}/lib/i386-linux-gnu ${KEL_W32_SHIM}/lib/x86_64-linux-gnu
  COMMAND ${KEL_HOST_GCC} -m32 -O2 -fPIC -shared -nostdlib -fno-stack-protector -o ${shim32} ${w32_src}/nrshim.c
  COMMAND ${KEL_HOST_GCC} -O2 -fPIC -shared -nostdlib -o ${shim64} ${w32_src}/empty.c
  DEPENDS ${w32_src}/nrshim.c ${w32_src}/empty.c
  COMMENT "qemu-user shim for the 32-bit Wine loader")
add_custom_target(kel_w32_shim DEPENDS ${shim32} ${shim64})
set(KEL_WINE_QEMU ${KEL_W32_DIR}/wine-qemu)
