# Builds the Windows module kelsfx.exe from the main build when the mingw-w64
# cross compiler is installed; the result lands at <build>/kelsfx.exe.
#
# The cross build is a project of its own (this folder's CMakeLists.txt),
# since one CMake project has one compiler per language.  When the tests are
# built and a 64-bit cross compiler is there too, a 64-bit build of the same
# sources is made for the Wine tests: some Wine installations (and machines
# that cannot run 32-bit Linux code) run only 64-bit Windows programs.
find_program(KEL_MINGW32_CXX i686-w64-mingw32-g++)
find_program(KEL_MINGW64_CXX x86_64-w64-mingw32-g++)
if(NOT KEL_MINGW32_CXX)
  message(STATUS "kelsfx.exe: i686-w64-mingw32-g++ not found, the Windows module is not built")
  return()
endif()

include(${PROJECT_SOURCE_DIR}/sfx/resources/win32.cmake)
include(ExternalProject)

set(KEL_WIN32_HELPERS "")
if(KEL_TESTS)
  set(KEL_WIN32_HELPERS ${PROJECT_SOURCE_DIR}/tests/wine/win)
endif()

# kel_cross_module(TARGET PREFIX BINARY_DIR OUTPUT)
function(kel_cross_module target prefix binary output)
  # The finished module is declared as a product of the build step, so that
  # what embeds it (kelpak) is remade whenever the module changes.
  set(products "")
  if(output)
    set(products BUILD_BYPRODUCTS ${output})
  endif()
  ExternalProject_Add(${target}
    SOURCE_DIR ${CMAKE_CURRENT_FUNCTION_LIST_DIR}
    BINARY_DIR ${binary}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/toolchain-mingw.cmake
      -DKEL_MINGW_PREFIX=${prefix}
      -DCMAKE_BUILD_TYPE=Release
      -DKEL_GENERATED=${KEL_WIN32_GENERATED}
      -DKEL_TEXT_IDS=${PROJECT_BINARY_DIR}/generated
      -DKEL_VERSION=${PROJECT_VERSION}
      -DKEL_OUTPUT=${output}
      -DKEL_TEST_HELPERS=${KEL_WIN32_HELPERS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    ${products}
    DEPENDS kel_win32_resources)
endfunction()

kel_cross_module(kelsfx_win32 i686-w64-mingw32 ${PROJECT_BINARY_DIR}/win32 ${PROJECT_BINARY_DIR}/kelsfx.exe)
set(KEL_SFX_EXE ${PROJECT_BINARY_DIR}/kelsfx.exe CACHE INTERNAL "The Windows module")
set(KEL_WIN32_DIR ${PROJECT_BINARY_DIR}/win32 CACHE INTERNAL "Build folder of the 32-bit Windows module")
set(KEL_WIN64_DIR "" CACHE INTERNAL "Build folder of the 64-bit Windows module for the tests")
if(KEL_TESTS AND KEL_MINGW64_CXX)
  kel_cross_module(kelsfx_win64 x86_64-w64-mingw32 ${PROJECT_BINARY_DIR}/win64 "")
  set(KEL_WIN64_DIR ${PROJECT_BINARY_DIR}/win64 CACHE INTERNAL "")
endif()
