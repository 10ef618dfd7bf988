# Static Linux programs over musl: GCC for the target (KEL_MUSL_ARCH,
# x86_64 or aarch64; <arch>-linux-gnu-g++ is GCC itself on its own machine
# and the cross compiler elsewhere) with Debian's musl-dev for that
# architecture (/usr/include/<arch>-linux-musl, /usr/lib/<arch>-linux-musl).
#
# Headers: musl's, with GCC's own (stddef.h, stdarg.h) after them, as
# musl-gcc arranges them; the C++ names the code includes (<cstdint>,
# <cstring>, ...) come from ./include, a few lines each, since libstdc++'s
# wrappers are made for glibc.  No libstdc++ header is reachable at all: the
# module uses nothing of the C++ library.
#
# Linking: musl's start files, the objects, libc.a and libgcc.a, nothing of
# the host's C library; no program interpreter, no shared library.
if(NOT KEL_MUSL_ARCH)
  set(KEL_MUSL_ARCH x86_64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEL_MUSL_ARCH)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KEL_MUSL_ARCH})
set(CMAKE_CXX_COMPILER ${KEL_MUSL_ARCH}-linux-gnu-g++)
# The compiler checks only compile: linking a test program would need the
# start files given below.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(musl_include /usr/include/${KEL_MUSL_ARCH}-linux-musl)
set(musl_lib /usr/lib/${KEL_MUSL_ARCH}-linux-musl)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

set(cpu_options "")
if(KEL_MUSL_ARCH STREQUAL "aarch64")
  # libgcc's out-of-line atomics read the CPU's features through glibc's
  # __getauxval, which musl does not have.
  set(cpu_options "-mno-outline-atomics")
endif()
set(CMAKE_CXX_FLAGS_INIT
  "-nostdinc -isystem ${CMAKE_CURRENT_LIST_DIR}/include -isystem ${musl_include} -isystem ${gcc_include} -fno-pie ${cpu_options}")
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -static -no-pie -nostdlib ${musl_lib}/crt1.o ${musl_lib}/crti.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> ${musl_lib}/libc.a ${libgcc} ${musl_lib}/crtn.o")
