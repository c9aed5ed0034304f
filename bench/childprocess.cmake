# Starting a program from the helper: ChildProcess::spawn beside fork() and execveat(); reading a
# caller's file through the reader program beside a forked copy of the process.
if(TARGET OvpnBridgeKitHelper)
  orbis_add_benchmark(NAME child_process_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ChildProcessBench.cpp
    LIBS OvpnBridgeKitHelper)
  add_dependencies(child_process_bench com.talvion.macos.orbis.ovpnConfigReader)
  target_compile_definitions(child_process_bench PRIVATE
    CONFIG_READER_PATH="$<TARGET_FILE:com.talvion.macos.orbis.ovpnConfigReader>")
endif()
