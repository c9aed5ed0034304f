# The assembled application: start to popover beside a bare QApplication popup, and an idle
# connected minute (resident memory, timer events). Samples are child processes of the benchmark.
if(TARGET TalvionOrbisCore AND TARGET OrbisFakeBackend AND TARGET OrbisLocalNotificationTesting)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  orbis_add_benchmark(NAME app_start_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AppStartBench.cpp
    LIBS TalvionOrbisCore OrbisFakeBackend OrbisLocalNotificationTesting OrbisIkeTunnelKitTesting
         OrbisKeychainTesting OrbisPlatformTesting Qt6::Widgets)
  if(ORBIS_BUILD_TESTS)
    # One short run, so the benchmark keeps building and running (no timing goal).
    add_test(NAME app_start_bench_smoke COMMAND app_start_bench --idle_seconds=1
      --benchmark_filter=BM_IdleConnected|BM_StartToPopover)
    set_tests_properties(app_start_bench_smoke PROPERTIES LABELS integration TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()
