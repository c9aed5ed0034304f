# Fails when BINARY loads a shared library of the project at load time, directly or through
# another library (the application links its libraries' objects instead; cmake/LinkObjects.cmake).
# Usage: cmake -DBINARY=<path> -DPROJECT_LIBRARY_DIR=<dir> -P CheckLoadsNoProjectLibrary.cmake
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
string(REPLACE "\n" ";" lines "${deps}")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "=> (${PROJECT_LIBRARY_DIR}/[^ ]+)"
     OR line MATCHES "(lib(Orbis|TalvionOrbis|QuenmarkLogger|BackendClientKit|IkeTunnelKit|OvpnBridgeKit|OvpnDnsKit)[^ ]*)")
    message(FATAL_ERROR "${BINARY} loads the project's library ${CMAKE_MATCH_1}:\n${deps}")
  endif()
  if(line MATCHES "=>|ld-linux")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
message(STATUS "${BINARY} loads ${count} shared objects, none of the project's")
