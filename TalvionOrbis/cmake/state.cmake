# Application state: the manager follows the machine's sleep, wake and power-off notices.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisPower)
