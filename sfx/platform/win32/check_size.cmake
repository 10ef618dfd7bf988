# cmake -DEXE=... -DLIMIT=... [-DCOPY_TO=...] -P check_size.cmake
#
# The archive appended to the module is found by searching for its marker
# in the first 0x1FFF0 + 7 bytes, so a module that long or longer would not
# find its own archive.  A module over the limit is deleted, so that the
# next build does not take it for finished.
file(SIZE ${EXE} size)
math(EXPR kib "(${size} + 1023) / 1024")
get_filename_component(name ${EXE} NAME)
if(size GREATER LIMIT)
  file(REMOVE ${EXE})
  message(FATAL_ERROR "${name}: ${size} bytes, over the limit of ${LIMIT}: the archive marker could not be found")
endif()
message(STATUS "${name}: ${size} bytes (${kib} KiB; limit ${LIMIT})")
if(COPY_TO)
  file(COPY_FILE ${EXE} ${COPY_TO} ONLY_IF_DIFFERENT)
endif()
