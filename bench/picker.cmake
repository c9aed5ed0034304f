# The country list's search: one search of the whole list per keystroke, alone and through the open
# picker (filter, rows laid out, picker drawn offscreen).
if(TARGET TalvionOrbisCore)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  orbis_add_benchmark(NAME picker_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/CountrySearchBench.cpp
    LIBS TalvionOrbisCore Qt6::Widgets)
endif()
