# Fails when the DNS tool needs a library it must not. It links OvpnDnsKit, which brings the
# Qt-free part of the platform; nothing it loads at start, directly or through another library,
# may be Qt (any module), ICU (which Qt Core drags in), one of the other kits, or libsystemd (opened
# only when systemd-resolved is the mechanism).
# Usage: cmake -DBINARY=<path> -P CheckLinks.cmake
execute_process(COMMAND readelf -d ${BINARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${BINARY}")
endif()
if(NOT dynamic MATCHES "NEEDED[^\n]*libOvpnDnsKit")
  message(FATAL_ERROR "${BINARY} does not link OvpnDnsKit")
endif()

# Everything the loader maps at start, through every library's own needs.
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
if(loaded MATCHES "not found")
  message(FATAL_ERROR "${BINARY} has unresolved libraries:\n${loaded}")
endif()
foreach(forbidden libQt6 libQt5 libicu OvpnBridgeKit QuenmarkLogger BackendClientKit IkeTunnelKit
        OrbisPlatform[.]so libsystemd libgcrypt)
  if(loaded MATCHES "${forbidden}")
    message(FATAL_ERROR "${BINARY} loads ${forbidden}:\n${loaded}")
  endif()
endforeach()
message(STATUS "links: ok")
