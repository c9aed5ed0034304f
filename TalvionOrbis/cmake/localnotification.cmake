# Desktop notifications of the connection changes.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisLocalNotification)
