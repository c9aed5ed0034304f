# The browser sign-in opens the identity provider's page through the desktop workspace.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisWorkspace)
