# The application's path to a tunnel through the VPN factory's connection helper, against openvpn
# by hand and swanctl --initiate, and connect/disconnect cycles. Needs root, namespaces and a
# Secret Service (see the file's head); run by hand, not in CI.
find_package(Qt6 REQUIRED COMPONENTS Gui)
if(TARGET OrbisOpenVpnStackFixture AND TARGET OrbisIkeFixture AND TARGET AppLoggerTestMain)
  orbis_add_benchmark(NAME vpn_factory_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/VpnFactoryBench.cpp
    LIBS TalvionOrbisCore QuenmarkLoggerTesting Qt6::Gui OrbisOpenVpnStackFixture OrbisIkeFixture OrbisCertificateEndpoint
         OrbisFakeBackend BackendClientKitTesting OrbisPlatformTesting)
  target_include_directories(vpn_factory_bench PRIVATE ${CMAKE_SOURCE_DIR}/TalvionOrbis/tests/openvpn
                             ${CMAKE_SOURCE_DIR}/TalvionOrbis/tests/logger)
  add_dependencies(vpn_factory_bench com.talvion.macos.orbis.helper com.talvion.macos.orbis.ovpnDnsManager)
  target_compile_definitions(vpn_factory_bench PRIVATE
    HELPER_PATH="$<TARGET_FILE:com.talvion.macos.orbis.helper>"
    DNS_TOOL_PATH="$<TARGET_FILE:com.talvion.macos.orbis.ovpnDnsManager>")
endif()
