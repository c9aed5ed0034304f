# Fails when one of BINARIES loads, directly or through another library, a library of the other
# side of the privilege boundary, or (with REQUIRED) does not load the side it belongs to.
# Usage: cmake "-DBINARIES=<path;...>" "-DFORBIDDEN=<name;...>" [-DREQUIRED=<name>] -P CheckLinkedSide.cmake
# Names are library base names ("OvpnBridgeKitClient" matches libOvpnBridgeKitClient.so).
foreach(binary IN LISTS BINARIES)
  execute_process(COMMAND ldd ${binary} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ldd failed on ${binary}")
  endif()
  foreach(name IN LISTS FORBIDDEN)
    if(deps MATCHES "lib${name}\\.so")
      message(FATAL_ERROR "${binary} loads lib${name}:\n${deps}")
    endif()
  endforeach()
  if(REQUIRED AND NOT deps MATCHES "lib${REQUIRED}\\.so")
    message(FATAL_ERROR "${binary} does not load lib${REQUIRED}:\n${deps}")
  endif()
  message(STATUS "${binary}: loads none of ${FORBIDDEN}")
endforeach()
