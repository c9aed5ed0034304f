# orbis_add_fuzz_replay(NAME name SOURCES ... LIBS ... CORPUS folder)
#   A fuzz target (LLVMFuzzerTestOneInput in SOURCES) built with the replay main as
#   fuzz_replay_<name>, and the test fuzz_corpus_<name> (label "unit") that runs it over its seed
#   corpus (relative to the calling folder), so CI replays every corpus; bench/fuzz.sh builds the
#   same targets with libFuzzer to search for new inputs.
function(orbis_add_fuzz_replay)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "orbis_add_fuzz_replay(${F_NAME}): no corpus folder ${corpus}")
  endif()
  add_executable(fuzz_replay_${F_NAME} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/OvpnBridgeKit/fuzz/ReplayMain.cpp)
  target_link_libraries(fuzz_replay_${F_NAME} PRIVATE ${F_LIBS})
  orbis_warnings(fuzz_replay_${F_NAME})
  foreach(source IN LISTS F_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ORBIS_FUZZ_REPLAY_SOURCES ${source})
  endforeach()
  add_test(NAME fuzz_corpus_${F_NAME} COMMAND fuzz_replay_${F_NAME} ${corpus})
  set_tests_properties(fuzz_corpus_${F_NAME} PROPERTIES LABELS unit TIMEOUT 120)
endfunction()

# orbis_check_fuzz_replays(<folder>...)
#   A configure error for every fuzz target (a file Fuzz*.cpp in a folder named fuzz) under the
#   folders that no orbis_add_fuzz_replay registers: its corpus would not be replayed. Run at the
#   end of the top-level CMakeLists.txt, once every folder was added.
function(orbis_check_fuzz_replays)
  get_property(registered GLOBAL PROPERTY ORBIS_FUZZ_REPLAY_SOURCES)
  set(missing "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE targets ${folder}/Fuzz*.cpp)
    foreach(target IN LISTS targets)
      get_filename_component(parent ${target} DIRECTORY)
      get_filename_component(parent ${parent} NAME)
      if(parent STREQUAL "fuzz" AND NOT target IN_LIST registered)
        list(APPEND missing "  ${target}\n")
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing "" text)
    message(FATAL_ERROR "Fuzz targets without a corpus replay (orbis_add_fuzz_replay):\n${text}")
  endif()
endfunction()
