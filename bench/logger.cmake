# The logger beside spdlog's own asynchronous logger writing the same lines to a file: what one log
# call costs its caller (dropped and passing), how many lines per second reach the file, and whether a
# burst of 20,000 lines from 8 threads arrives whole. A short smoke run proves the binary works; the
# figures come from running it alone (its summary prints each ratio and goal).
if(TARGET OrbisPlatformTesting)
  find_package(spdlog REQUIRED)
  orbis_add_benchmark(NAME logger_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/LoggerBench.cpp
    LIBS QuenmarkLogger OrbisPlatformTesting spdlog::spdlog)
  add_test(NAME logger_bench_smoke COMMAND logger_bench --benchmark_min_time=0.01)
  set_tests_properties(logger_bench_smoke PROPERTIES LABELS unit TIMEOUT 120)
endif()
