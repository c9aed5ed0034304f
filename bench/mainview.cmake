# The popover's main view reloading its gateway list: 50 gateways within one 16 ms frame on
# 2 cores, 500 reported beside it.
if(TARGET TalvionOrbisCore AND TARGET OrbisPlatformTesting AND TARGET OrbisWorkspaceTesting)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  orbis_add_benchmark(NAME mainview_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/MainViewBench.cpp
    LIBS TalvionOrbisCore OrbisPlatformTesting OrbisWorkspaceTesting Qt6::Widgets)
  # One short run in the unit tests, so the benchmark keeps building and running (no timing goal).
  if(ORBIS_BUILD_TESTS)
    add_test(NAME mainview_bench_smoke COMMAND mainview_bench --benchmark_min_time=0.01)
    set_tests_properties(mainview_bench_smoke PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()
