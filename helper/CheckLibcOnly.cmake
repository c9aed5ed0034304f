# Fails when a program needs any shared library but the C library (and the loader): the helper's
# configuration reader must start in a fraction of a millisecond and run nothing it does not need.
# Usage: cmake -DBINARY=<path> -P CheckLibcOnly.cmake
execute_process(COMMAND readelf -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
foreach(entry IN LISTS needed)
  if(NOT entry MATCHES "\\[(libc\\.so\\.6|ld-linux[-a-z0-9_.]*)\\]")
    message(FATAL_ERROR "${BINARY} needs ${entry}; only the C library is allowed")
  endif()
endforeach()
message(STATUS "links: ok")
