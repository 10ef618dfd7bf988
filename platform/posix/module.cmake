# kelsfx: the Linux module.  An archive appended to it (cat kelsfx a.kel >
# setup.run) must be found by the marker search, which looks at the
# 0x1FFF0 bytes after the file's first 7 and needs the marker's 7 bytes and
# the main header's kind 9 bytes after its start inside them: the module
# may be at most 0x1FFF0 + 7 - 10 = 131053 bytes long.  The build fails
# above that, and every build prints the size.
add_executable(kelsfx ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
kel_module_options(kelsfx)
target_compile_options(kelsfx PRIVATE -Os -ffunction-sections -fdata-sections -fno-stack-protector)
# The portable module and its platform layer call each other: one group.
target_link_libraries(kelsfx PRIVATE -Wl,--start-group kel_sfx_mod kel_posix_terminal_mod kel_posix_mod
  kel_decoder_mod kel_crypt_mod kel_common_mod -Wl,--end-group)
# Linked as C: the module uses nothing of the C++ runtime.
set_target_properties(kelsfx PROPERTIES LINKER_LANGUAGE C)
target_link_options(kelsfx PRIVATE -Wl,--gc-sections -s -Wl,--build-id=none -Wl,-z,norelro -Wl,--hash-style=gnu)
set(KELSFX_SIZE_LIMIT 131053)
add_custom_command(TARGET kelsfx POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DFILE=$<TARGET_FILE:kelsfx> -DLIMIT=${KELSFX_SIZE_LIMIT}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/check_size.cmake
  VERBATIM)

# A sanitized build tests the module's code through its other libraries;
# the module itself stays the program that ships, or it would pass its
# size limit and an appended archive could not be found.
if(KEL_SANITIZE)
  foreach(t kelsfx kel_sfx_mod kel_posix_mod kel_posix_terminal_mod kel_decoder_mod kel_crypt_mod kel_common_mod)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -fno-sanitize=all)
    endif()
  endforeach()
  target_link_options(kelsfx PRIVATE -fno-sanitize=all)
endif()
