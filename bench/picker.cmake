# The country list's search: one search of the whole list per keystroke, alone and through the open
# picker (filter, rows laid out, picker drawn offscreen).
if(TARGET TalvionOrbisCore)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  orbis_add_benchmark(NAME picker_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CountrySearchBench.cpp
    LIBS TalvionOrbisCore Qt6::Widgets)
  # One short run in the unit tests, so the benchmark keeps building and running (no timing goal).
  if(ORBIS_BUILD_TESTS)
    add_test(NAME picker_bench_smoke COMMAND picker_bench --benchmark_min_time=0.01)
    set_tests_properties(picker_bench_smoke PROPERTIES LABELS unit TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endif()
