# The OpenVPN path: time from the facade's connect to connected, against openvpn started by hand.
if(TARGET OrbisOpenVpnStackFixture AND TARGET OvpnBridgeKitTesting)
  orbis_add_benchmark(NAME openvpn_connect_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/OpenVpnConnectBench.cpp
    LIBS OrbisOpenVpnStackFixture OvpnBridgeKitTesting)
  add_dependencies(openvpn_connect_bench com.talvion.macos.orbis.helper com.talvion.macos.orbis.ovpnDnsManager)
  target_compile_definitions(openvpn_connect_bench PRIVATE
    HELPER_PATH="$<TARGET_FILE:com.talvion.macos.orbis.helper>"
  DNS_TOOL_PATH="$<TARGET_FILE:com.talvion.macos.orbis.ovpnDnsManager>")
endif()
