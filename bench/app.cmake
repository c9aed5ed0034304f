# The assembled application: start to popover beside a bare QApplication popup, and the
# application idle in each state a member leaves it in (resident memory, timer events, context
# switches). Samples are child processes of the benchmark.
if(TARGET TalvionOrbisCore AND TARGET OrbisFakeBackend AND TARGET OrbisBrokerFixture AND TARGET OrbisLocalNotificationTesting)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  orbis_add_benchmark(NAME app_start_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AppStartBench.cpp
    LIBS TalvionOrbisCore OrbisFakeBackend OrbisBrokerFixture OrbisLocalNotificationTesting OrbisIkeTunnelKitTesting
         OrbisKeychainTesting OrbisPlatformTesting Qt6::Widgets)
  if(ORBIS_BUILD_TESTS)
    # One short run, so the benchmark keeps building and running (no timing goal).
    add_test(NAME app_start_bench_smoke COMMAND app_start_bench --idle_seconds=1
      --benchmark_filter=BM_Idle|BM_StartToPopover)
    set_tests_properties(app_start_bench_smoke PROPERTIES LABELS integration TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    orbis_test_cost(app_start_bench_smoke)
  endif()
endif()
