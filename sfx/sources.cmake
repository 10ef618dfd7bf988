# The module's one source list.  Every build of the module takes its
# portable sources from here: kel_sfx (the archiver, tests, fuzzers), the
# static Linux modules (platform/posix/module), the Windows module
# (platform/win32), the sanitized Linux module and the fuzz targets.  The
# platform layers are not in it: each build adds its own.
#
#   kel_module_sources(ROOT OUT)         lib/ and the module's portable folders
#   kel_sfx_portable_sources(ROOT OUT)   the module's portable folders alone
#
# ROOT is the top of the source tree; OUT is set to the .cpp files.  (The
# folders are listed inside the functions, which every directory can call.)
function(kel_sfx_portable_sources root out)
  file(GLOB sources CONFIGURE_DEPENDS
    ${root}/sfx/services/*.cpp ${root}/sfx/walk/*.cpp ${root}/sfx/extract/*.cpp ${root}/sfx/front/*.cpp)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(kel_module_sources root out)
  file(GLOB lib CONFIGURE_DEPENDS
    ${root}/lib/common/*.cpp ${root}/lib/names/*.cpp ${root}/lib/format/*.cpp ${root}/lib/crypt/*.cpp ${root}/lib/decode/*.cpp)
  kel_sfx_portable_sources(${root} sfx)
  set(${out} ${lib} ${sfx} PARENT_SCOPE)
endfunction()
