# orbis_test_code_flags()
#   The tests, their fixtures and support programs (the demo world among them) build at -O1 with
#   line tables only (-g1): they make up most of the build and are run, not shipped, and this cuts
#   much of what a cold build costs on a small machine. Stack traces still name files and lines.
#   The shipped code (application, helper, DNS tool, libraries) and the benchmarks, which measure
#   it, keep the build type's flags. A source file is test code when it lies, below the source tree, in a
#   folder named tests or testing. Run at the end of the top-level CMakeLists.txt, after
#   cmake/CheckAllSourcesBuilt.cmake (whose target walk it uses) and cmake/TestUnityBuild.cmake,
#   once every target exists.
function(orbis_test_code_flags)
  if(NOT CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
    return()
  endif()
  _orbis_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    # A target made only of test code gets the flags as a whole (a source with options of its own
    # would stay out of the target's unity batches, see cmake/TestUnityBuild.cmake).
    orbis_is_test_code_target(${target} test_code)
    if(test_code)
      target_compile_options(${target} PRIVATE -O1 -g1)
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      orbis_source_kind(${dir} "${source}" kind path)
      if(NOT kind STREQUAL "test")
        continue()
      endif()
      # Source options come after the build type's -O2 -g on the command line, so these win.
      get_property(options SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
      if(NOT "-g1" IN_LIST options)
        set_property(SOURCE ${path} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -O1 -g1)
      endif()
    endforeach()
  endforeach()
endfunction()
