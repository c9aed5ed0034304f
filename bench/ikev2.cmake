# The IKEv2 path: start to connected through the profile layer, and the IKEv2 manager's connect
# to connected, each against swanctl --initiate.
if(TARGET OrbisIkeFixture AND TARGET OrbisVpnProfile)
  orbis_add_benchmark(NAME ikev2_connect_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/IkeConnectBench.cpp
    LIBS OrbisIkeFixture OrbisVpnProfile IkeTunnelKit OrbisCertificateEndpoint OrbisPlatformTesting Qt6::Core)
endif()
