# Push messages: what decoding one payload and encoding its acknowledgement cost on the client's
# network thread. A short smoke run proves the binary works; the figures come from running it alone.
if(TARGET TalvionOrbisCore)
  orbis_add_benchmark(NAME push_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/PushBench.cpp
    LIBS TalvionOrbisCore)
  if(ORBIS_BUILD_TESTS)
    add_test(NAME push_bench_smoke COMMAND push_bench --benchmark_min_time=0.01)
    set_tests_properties(push_bench_smoke PROPERTIES LABELS unit TIMEOUT 120)
  endif()
endif()
