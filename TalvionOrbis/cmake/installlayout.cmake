# The installed programs' paths (cmake/OrbisInstallLayout.cmake): the VPN factory runs the helper's
# installation program from the install prefix.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisInstallLayout)
