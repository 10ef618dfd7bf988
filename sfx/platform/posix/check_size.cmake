# cmake -DFILE=... -DNAME=... -DLIMIT=... [-DCOPY_TO=...] -P check_size.cmake
#
# Prints a Linux module's size and fails when it passes LIMIT, removing the
# file so that the next build does not take it for finished; else copies it
# to COPY_TO (when given and different).
file(SIZE ${FILE} size)
math(EXPR kib_tenths "(${size} * 10 + 512) / 1024")
math(EXPR kib "${kib_tenths} / 10")
math(EXPR tenth "${kib_tenths} % 10")
if(size GREATER LIMIT)
  file(REMOVE ${FILE})
  message(FATAL_ERROR "${NAME}: ${size} bytes, more than the limit of ${LIMIT}")
endif()
message(STATUS "${NAME}: ${size} bytes (${kib}.${tenth} KiB; limit ${LIMIT})")
if(COPY_TO)
  file(COPY_FILE ${FILE} ${COPY_TO} ONLY_IF_DIFFERENT)
endif()
