# Starting a program from the helper: ChildProcess::spawn beside fork() and execveat().
if(TARGET OvpnBridgeKitHelper)
  orbis_add_benchmark(NAME child_process_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ChildProcessBench.cpp
    LIBS OvpnBridgeKitHelper)
endif()
