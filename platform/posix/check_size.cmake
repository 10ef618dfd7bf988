# Prints the module's size and fails (removing the file, so that the next
# build does not take it as up to date) when it passes LIMIT.
file(SIZE ${FILE} size)
message(STATUS "kelsfx: ${size} bytes (limit ${LIMIT})")
if(size GREATER LIMIT)
  file(REMOVE ${FILE})
  message(FATAL_ERROR "kelsfx is ${size} bytes, more than ${LIMIT}: an appended archive would not be found")
endif()
