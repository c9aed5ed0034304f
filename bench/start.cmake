# Start: exec to the first mapped window of the application against a bare Qt 6 Widgets window,
# in alternated pairs on an X server (StartBench.cpp). Needs Xvfb (or DISPLAY) and dbus-daemon.
if(TARGET TalvionOrbis)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(bare_qt_window ${CMAKE_CURRENT_SOURCE_DIR}/BareQtWindow.cpp)
  target_link_libraries(bare_qt_window PRIVATE Qt6::Widgets)
  orbis_warnings(bare_qt_window)
  orbis_add_benchmark(NAME start_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/StartBench.cpp
    LIBS PkgConfig::XCB)
  target_compile_definitions(start_bench PRIVATE ORBIS_APPLICATION="$<TARGET_FILE:TalvionOrbis>"
    ORBIS_BARE_WINDOW="$<TARGET_FILE:bare_qt_window>")
  add_dependencies(start_bench TalvionOrbis bare_qt_window)
  if(ORBIS_BUILD_TESTS)
    # One short run, so the benchmark keeps building and running (no timing goal).
    add_test(NAME start_bench_smoke COMMAND start_bench --pairs=1)
    set_tests_properties(start_bench_smoke PROPERTIES LABELS integration TIMEOUT 300)
  endif()
endif()
