# Fails when the DNS tool needs a library it must not: it may link OvpnDnsKit and the platform
# layer (which brings Qt Core), never Qt Widgets or Gui or the other kits.
# Usage: cmake -DBINARY=<path> -P CheckLinks.cmake
execute_process(COMMAND readelf -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
foreach(forbidden libQt6Widgets libQt6Gui OvpnBridgeKit QuenmarkLogger BackendClientKit IkeTunnelKit)
  if(dynamic MATCHES "NEEDED[^\n]*${forbidden}")
    message(FATAL_ERROR "${BINARY} links ${forbidden}")
  endif()
endforeach()
if(NOT dynamic MATCHES "NEEDED[^\n]*libOvpnDnsKit")
  message(FATAL_ERROR "${BINARY} does not link OvpnDnsKit")
endif()
message(STATUS "links: ok")
