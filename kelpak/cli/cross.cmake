# kelpak for the other Linux architecture (x86-64 and aarch64, as the
# modules): the same sources built by a build of their own with the cross
# compiler (cmake/toolchain-linux-gnu.cmake), a static program like the
# native one, with the modules this build made built into it.  It lands at
# bin/kelpak-<arch>; left out, with a note, when the cross compiler is
# missing (scripts/deps.sh installs it) or KEL_CROSS_KELPAK is off.
option(KEL_CROSS_KELPAK "Build kelpak for the other Linux architecture too" ON)
if(NOT KEL_CROSS_KELPAK OR KEL_PREBUILT_LINUX_MODULES OR KEL_SANITIZE)
  return()
endif()
include(ExternalProject)

set(native ${CMAKE_HOST_SYSTEM_PROCESSOR})
if(native STREQUAL "amd64")
  set(native x86_64)
elseif(native STREQUAL "arm64")
  set(native aarch64)
endif()
if(native STREQUAL "x86_64")
  set(other aarch64)
elseif(native STREQUAL "aarch64")
  set(other x86_64)
else()
  return()
endif()
find_program(KEL_GNU_CXX_${other} ${other}-linux-gnu-g++)
find_program(KEL_GNU_CC_${other} ${other}-linux-gnu-gcc)
if(NOT KEL_GNU_CXX_${other} OR NOT KEL_GNU_CC_${other} OR NOT EXISTS /usr/${other}-linux-gnu/lib/libc.a)
  message(STATUS "kelpak-${other}: ${other}-linux-gnu-g++ or its static C library not found, not built")
  return()
endif()

string(REPLACE ";" "," prebuilt "${KEL_LINUX_MODULES}")
set(windows "")
set(depends ${KEL_LINUX_MODULE_TARGETS})
if(TARGET kelsfx_win32 AND KEL_SFX_EXE)
  set(windows ${KEL_SFX_EXE})
  list(APPEND depends kelsfx_win32)
endif()
set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/kelpak-${other})
ExternalProject_Add(kelpak_${other}
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/kelpak-${other}
  CMAKE_ARGS
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-linux-gnu.cmake
    -DKEL_GNU_ARCH=${other}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DKEL_TESTS=OFF
    -DKEL_WIN32=OFF
    -DKEL_CROSS_KELPAK=OFF
    -DKEL_PREBUILT_LINUX_MODULES=${prebuilt}
    -DKEL_PREBUILT_WINDOWS_MODULE=${windows}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target kelpak
  INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different <BINARY_DIR>/bin/kelpak ${output}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${output}
  DEPENDS ${depends})
set(KEL_CROSS_KELPAK_FILE ${output} CACHE INTERNAL "kelpak for the other architecture")
set(KEL_CROSS_KELPAK_ARCH ${other} CACHE INTERNAL "")
