# Data-update managers: a 10,000-server catalogue from the fake backend to its change notification
# and the main view's reload, and the longest main-queue stall on the way. A short smoke run proves
# the binary works; the figures come from running it alone.
if(TARGET TalvionOrbisCore AND TARGET OrbisFakeBackend AND TARGET OrbisPlatformTesting
   AND TARGET OrbisWorkspaceTesting)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  orbis_add_benchmark(NAME dataupdates_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DataUpdateBench.cpp
    LIBS TalvionOrbisCore OrbisFakeBackend OrbisPlatformTesting OrbisKeychainTesting OrbisWorkspaceTesting
         Qt6::Widgets)
  if(ORBIS_BUILD_TESTS)
    add_test(NAME dataupdates_bench_smoke COMMAND dataupdates_bench --benchmark_min_time=0.01)
    set_tests_properties(dataupdates_bench_smoke PROPERTIES LABELS integration TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()
