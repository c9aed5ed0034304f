# The work a connect run does before its first try: the server lists of a gateway ordered by
# distance, and the connect policy. A short smoke run proves the binary works; the figures come
# from running it alone.
if(TARGET TalvionOrbisCore AND TARGET OrbisWiFiTesting)
  orbis_add_benchmark(NAME vpn_picking_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ServerListsBench.cpp
    LIBS TalvionOrbisCore OrbisWiFiTesting)
  if(ORBIS_BUILD_TESTS)
    add_test(NAME vpn_picking_bench_smoke COMMAND vpn_picking_bench --benchmark_min_time=0.01)
    set_tests_properties(vpn_picking_bench_smoke PROPERTIES LABELS unit TIMEOUT 120)
  endif()
endif()
