# Fails when BINARY needs Qt Widgets or Qt Gui at load time (directly or through a library).
execute_process(COMMAND ldd ${BINARY} OUTPUT_VARIABLE deps RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd failed on ${BINARY}")
endif()
if(deps MATCHES "libQt6Widgets" OR deps MATCHES "libQt6Gui")
  message(FATAL_ERROR "${BINARY} loads Qt Widgets/Gui:\n${deps}")
endif()
message(STATUS "no Qt Widgets in ${BINARY}")
