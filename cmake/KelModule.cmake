# kel_add_module_library(NAME SOURCES...)
#
# The module's portable code as a library for the archiver, the tests,
# fuzzers and benchmarks, in the lean subset (no exceptions, no RTTI).  The
# Linux and Windows modules themselves are built from the same sources in
# builds of their own (sfx/platform/posix/module, sfx/platform/win32), each with its
# own compiler and C library.
function(kel_add_module_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  kel_module_options(${name})
endfunction()

# kel_link_module(NAME DEPS...) links NAME against DEPS.
function(kel_link_module name)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()
