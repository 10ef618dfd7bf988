# The Linux modules: kelsfx, a static program over musl that needs nothing
# from the machine it runs on but the kernel, for x86-64 and for aarch64.
# Each is a build of its own (module/CMakeLists.txt with
# module/toolchain-musl.cmake), since one CMake project has one compiler;
# the finished modules land in bin/:
#   bin/kelsfx          for the architecture this build runs on (target kelsfx)
#   bin/kelsfx-<arch>   for the other one (target kelsfx_<arch>)
# The native module needs musl-dev; the other one needs the cross compiler
# g++-<arch>-linux-gnu and musl-dev:<arch> (scripts/deps.sh installs them)
# and is left out, with a note, when they are missing.
#
# An archive appended to a module is found by the marker search, which
# looks at the 0x1FFF0 bytes after the file's first 7 and needs the
# marker's 7 bytes and the main header's kind 9 bytes after its start
# inside them: a module may be at most 131,053 bytes long.  The modules are
# held to 100 KiB, well inside that; the build fails above it, and every
# build prints the sizes.
include(ExternalProject)
set(KEL_LINUX_MODULE_LIMIT 102400)

# A build of kelpak for another architecture (kelpak/cli/cross.cmake) embeds the
# modules the main build made: KEL_PREBUILT_LINUX_MODULES holds them as
# "arch=path" pairs joined by ','.
if(KEL_PREBUILT_LINUX_MODULES)
  string(REPLACE "," ";" prebuilt "${KEL_PREBUILT_LINUX_MODULES}")
  set(KEL_LINUX_MODULES ${prebuilt} CACHE INTERNAL "")
  set(KEL_LINUX_MODULE_TARGETS "" CACHE INTERNAL "")
  return()
endif()

set(native ${CMAKE_HOST_SYSTEM_PROCESSOR})
if(native STREQUAL "amd64")
  set(native x86_64)
elseif(native STREQUAL "arm64")
  set(native aarch64)
endif()

set(KEL_LINUX_MODULE "" CACHE INTERNAL "The Linux module for this machine's architecture")
set(KEL_LINUX_MODULES "" CACHE INTERNAL "Every Linux module built, as arch=path")
set(KEL_LINUX_MODULE_TARGETS "" CACHE INTERNAL "The targets that build them")
foreach(arch x86_64 aarch64)
  set(KEL_LINUX_MODULE_${arch} "" CACHE INTERNAL "The Linux module for ${arch}")
  find_program(KEL_MUSL_CXX_${arch} ${arch}-linux-gnu-g++)
  set(missing "")
  if(NOT KEL_MUSL_CXX_${arch})
    set(missing "${arch}-linux-gnu-g++")
  elseif(NOT EXISTS /usr/lib/${arch}-linux-musl/libc.a OR NOT EXISTS /usr/include/${arch}-linux-musl/stdlib.h)
    set(missing "musl for ${arch} (/usr/lib/${arch}-linux-musl/libc.a)")
  endif()
  if(arch STREQUAL native)
    set(target kelsfx)
    set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kelsfx)
    if(missing)
      message(FATAL_ERROR "The Linux module needs ${missing}: run scripts/deps.sh")
    endif()
  else()
    set(target kelsfx_${arch})
    set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kelsfx-${arch})
    if(missing)
      message(STATUS "kelsfx-${arch}: ${missing} not found, the ${arch} module is not built")
      continue()
    endif()
  endif()
  # The finished module is declared as a product of the build step, so that
  # what embeds it (kelpak) is remade whenever the module changes.
  ExternalProject_Add(${target}
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/module
    BINARY_DIR ${PROJECT_BINARY_DIR}/kelsfx-${arch}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/module/toolchain-musl.cmake
      -DKEL_MUSL_ARCH=${arch}
      -DKEL_VERSION=${PROJECT_VERSION}
      -DCMAKE_BUILD_TYPE=Release
      -DKEL_GENERATED=${PROJECT_BINARY_DIR}/generated
      -DKEL_SIZE_LIMIT=${KEL_LINUX_MODULE_LIMIT}
      -DKEL_SIZE_CHECK=${CMAKE_CURRENT_LIST_DIR}/check_size.cmake
      -DKEL_OUTPUT=${output}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${output})
  set(KEL_LINUX_MODULE_${arch} ${output} CACHE INTERNAL "")
  if(arch STREQUAL native)
    set(KEL_LINUX_MODULE ${output} CACHE INTERNAL "")
  endif()
  set(KEL_LINUX_MODULES ${KEL_LINUX_MODULES} ${arch}=${output} CACHE INTERNAL "")
  set(KEL_LINUX_MODULE_TARGETS ${KEL_LINUX_MODULE_TARGETS} ${target} CACHE INTERNAL "")
endforeach()
