# kelpak.exe: the archiver for 64-bit Windows, the same sources over the
# Windows side of the archiver's system layer (kelpak/sys/win32), built by a
# build of its own with the mingw-w64 cross compiler
# (cmake/toolchain-mingw64.cmake), with the modules this build made built
# into it as in the Linux kelpak.  It lands at bin/kelpak.exe; left out,
# with a note, when x86_64-w64-mingw32-g++-posix is missing (std::thread
# needs the posix thread model of mingw-w64 with this compiler) or
# KEL_WIN64_KELPAK is off.
option(KEL_WIN64_KELPAK "Build kelpak.exe for 64-bit Windows when mingw-w64 is installed" ON)
if(NOT KEL_WIN64_KELPAK OR KEL_PREBUILT_LINUX_MODULES OR KEL_SANITIZE)
  return()
endif()
find_program(KEL_MINGW64_POSIX_CXX x86_64-w64-mingw32-g++-posix)
find_program(KEL_MINGW64_POSIX_CC x86_64-w64-mingw32-gcc-posix)
if(NOT KEL_MINGW64_POSIX_CXX OR NOT KEL_MINGW64_POSIX_CC)
  message(STATUS "kelpak.exe: x86_64-w64-mingw32-g++-posix not found, not built")
  return()
endif()
include(ExternalProject)

string(REPLACE ";" "," prebuilt "${KEL_LINUX_MODULES}")
set(windows "")
set(depends ${KEL_LINUX_MODULE_TARGETS})
if(TARGET kelsfx_win32 AND KEL_SFX_EXE)
  set(windows ${KEL_SFX_EXE})
  list(APPEND depends kelsfx_win32)
endif()
set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kelpak.exe)
ExternalProject_Add(kelpak_win64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/kelpak-win64
  CMAKE_ARGS
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-mingw64.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DKEL_TESTS=OFF
    -DKEL_WIN32=OFF
    -DKEL_CROSS_KELPAK=OFF
    -DKEL_PREBUILT_LINUX_MODULES=${prebuilt}
    -DKEL_PREBUILT_WINDOWS_MODULE=${windows}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target kelpak
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/bin/kelpak.exe ${output}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${output}
  DEPENDS ${depends})
set(KEL_WIN64_KELPAK_FILE ${output} CACHE INTERNAL "kelpak for 64-bit Windows")
