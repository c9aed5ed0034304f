# Launch at login and software updates: the login items and the application's copies as the
# desktop knows them.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisLoginItem)
