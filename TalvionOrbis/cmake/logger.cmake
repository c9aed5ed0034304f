# Logging: the application's logger over QuenmarkLogger, the adapter the VPN layer and both tunnel
# libraries receive, and the system-information text (which reads the primary screen).
find_package(Qt6 REQUIRED COMPONENTS Gui)
target_link_libraries(TalvionOrbisCore PUBLIC QuenmarkLogger IkeTunnelKit OvpnBridgeKitClient Qt6::Gui)
