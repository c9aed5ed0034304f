# Software updates through the system's packages (PackageKit).
target_link_libraries(TalvionOrbisCore PUBLIC OrbisSoftwareUpdate)
