# Fails when a program needs any shared library but the C library (and the loader), or carries a
# library search path: the helper's configuration reader (static in the normal build, so it needs
# none) must start at once and load nothing it does not need.
# Usage: cmake -DBINARY=<path> -P CheckLibcOnly.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/NeedsOnlyLibc.cmake)
orbis_check_needs_only_libc(${BINARY} "libc\\.so\\.6")
if(orbis_dynamic_section MATCHES "\\((RPATH|RUNPATH)\\)")
  message(FATAL_ERROR "${BINARY} carries a library search path")
endif()
message(STATUS "links: ok")
