# The logger: what one log call costs its caller (dropped and passing) and how many lines per second
# reach the file. A short smoke run proves the binary works; the figures come from running it alone.
if(TARGET OrbisPlatformTesting)
  orbis_add_benchmark(NAME logger_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LoggerBench.cpp
    LIBS QuenmarkLogger OrbisPlatformTesting)
  add_test(NAME logger_bench_smoke COMMAND logger_bench --benchmark_min_time=0.01)
  set_tests_properties(logger_bench_smoke PROPERTIES LABELS unit TIMEOUT 120)
endif()
