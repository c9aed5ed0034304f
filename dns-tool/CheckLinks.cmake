# Fails when the DNS tool needs a library it must not. It is linked from OvpnDnsKit alone (with the
# Qt-free part of the platform), statically and with the C++ runtime: at start it may map the C
# library and nothing else, so in particular no Qt (any module), no ICU, none of the other kits,
# no libstdc++ and no libsystemd (opened only when systemd-resolved is the mechanism).
# Usage: cmake -DBINARY=<path> -P CheckLinks.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/NeedsOnlyLibc.cmake)
# The C library (with libm), and the loader that maps every program anyway.
orbis_check_needs_only_libc(${BINARY} "libc\\.so\\.6|libm\\.so\\.6")

# Everything the loader maps at start, through every library's own needs.
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
foreach(forbidden "not found" libQt libicu libstdc[+][+] libsystemd libgcrypt OvpnBridgeKit QuenmarkLogger
        BackendClientKit IkeTunnelKit Orbis)
  if(loaded MATCHES "${forbidden}")
    message(FATAL_ERROR "${BINARY} loads ${forbidden}:\n${loaded}")
  endif()
endforeach()

# The code it carries is OvpnDnsKit's, and none of the other kits'.
execute_process(COMMAND nm -C ${BINARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${BINARY}")
endif()
if(NOT symbols MATCHES "OvpnDnsKit::OpenVPNHelperDNSManager::start")
  message(FATAL_ERROR "${BINARY} does not carry OvpnDnsKit")
endif()
foreach(forbidden "OvpnBridgeKit::" "QuenmarkLogger::" "BackendClientKit::" "IkeTunnelKit::" " Q[A-Z][A-Za-z]+::")
  if(symbols MATCHES "${forbidden}")
    message(FATAL_ERROR "${BINARY} carries code of ${forbidden}")
  endif()
endforeach()
message(STATUS "links: ok")
