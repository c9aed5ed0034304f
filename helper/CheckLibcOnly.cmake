# Fails when a program needs any shared library but the C library (and the loader), or carries a
# library search path: the helper's configuration reader (static in the normal build, so it needs
# none) must start at once and load nothing it does not need.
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
if(dynamic MATCHES "\\((RPATH|RUNPATH)\\)")
  message(FATAL_ERROR "${BINARY} carries a library search path")
endif()
message(STATUS "links: ok")
