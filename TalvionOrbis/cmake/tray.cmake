# The status item follows the desktop's tray as it comes and goes.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisTray)
