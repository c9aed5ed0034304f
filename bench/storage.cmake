# The local database: saving and reading back the server catalogue.
if(TARGET TalvionOrbisCore AND TARGET OrbisPlatformTesting)
  orbis_add_benchmark(NAME storage_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ServerBundlesStorageBench.cpp
    LIBS TalvionOrbisCore OrbisPlatformTesting)
endif()
