# The network status observer's reachability comes from platform/network.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisNetwork)
