# GCC for another Linux architecture (KEL_GNU_ARCH: x86_64 or aarch64) with
# Debian's cross toolchain, g++-<arch>-linux-gnu, whose glibc and libstdc++
# come with their static libraries: kelpak for that architecture
# (kelpak/cli/cross.cmake) is built with it.
if(NOT KEL_GNU_ARCH)
  set(KEL_GNU_ARCH aarch64)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEL_GNU_ARCH)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KEL_GNU_ARCH})
set(CMAKE_C_COMPILER ${KEL_GNU_ARCH}-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER ${KEL_GNU_ARCH}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${KEL_GNU_ARCH}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
