# The VPN layer's Wi-Fi network name and its watch come from platform/wifi.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisWiFi)
