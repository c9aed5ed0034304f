# The local database: saving and reading back the server catalogue. A smoke run proves the binary
# works and one bundle is found by its id; the figures come from running it alone.
if(TARGET TalvionOrbisCore AND TARGET OrbisPlatformTesting)
  orbis_add_benchmark(NAME storage_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ServerBundlesStorageBench.cpp
    LIBS TalvionOrbisCore OrbisPlatformTesting)
  if(ORBIS_BUILD_TESTS)
    add_test(NAME storage_bench_smoke COMMAND storage_bench --benchmark_min_time=0.01)
    set_tests_properties(storage_bench_smoke PROPERTIES LABELS unit TIMEOUT 120)
  endif()
endif()
