# kel_add_module_library(NAME SOURCES...)
#
# The module's portable code is built twice from the same sources:
#   NAME      - for the archiver, the tests, fuzzers and benchmarks (-O2)
#   NAME_mod  - for the self-extracting module itself (-Os, sections for
#               garbage collection), so the module stays small.
# Both use the lean subset (no exceptions, no RTTI).
function(kel_add_module_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  kel_module_options(${name})
  add_library(${name}_mod STATIC ${ARGN})
  target_include_directories(${name}_mod PUBLIC ${PROJECT_SOURCE_DIR})
  kel_module_options(${name}_mod)
  target_compile_options(${name}_mod PRIVATE -Os -ffunction-sections -fdata-sections -fno-stack-protector)
endfunction()

# kel_link_module(NAME DEPS...) links NAME and NAME_mod against DEPS and DEPS_mod.
function(kel_link_module name)
  foreach(dep ${ARGN})
    target_link_libraries(${name} PUBLIC ${dep})
    target_link_libraries(${name}_mod PUBLIC ${dep}_mod)
  endforeach()
endfunction()
