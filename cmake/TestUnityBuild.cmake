# orbis_test_unity_build()
#   Targets made only of test code (every C++ source in a folder named tests or testing: test
#   programs, their fixtures and support programs) compile as unity builds: CMake joins up to
#   ORBIS_TEST_UNITY_BATCH of a target's sources into one translation unit, so the Qt, GoogleTest
#   and fixture headers that every test file includes are parsed once per batch instead of once per
#   file. The shipped code and the benchmarks are not touched. A test file that cannot share a
#   translation unit with its neighbours (names of its own at file scope that another file of its
#   target defines differently) is listed in ORBIS_TEST_UNITY_ALONE and compiles on its own.
#   -DORBIS_TEST_UNITY_BATCH=1 builds every test file on its own (to check that
#   each still compiles alone). Run at the end of the top-level CMakeLists.txt, once every target
#   exists, before orbis_test_code_flags (which then sets the test flags on the whole target: CMake
#   keeps a source with options of its own out of a unity batch).
set(ORBIS_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per unity translation unit (1: no unity build)")

# Test files, relative to the source root, that compile on their own.
set(ORBIS_TEST_UNITY_ALONE
  OvpnDnsKit/tests/CommandHandlingTests.cpp  # its own table of cases beside DnsServiceTests.cpp's
)

# The kind of <source>, a source of a target in folder <dir>: "test" for a C or C++ file below the
# source tree in a folder named tests or testing, "shipped" for any other C or C++ file below the
# tree, "" for the rest (generator expressions, headers, generated files outside the tree). The
# file's absolute path goes to <path_out>.
function(orbis_source_kind dir source kind_out path_out)
  set(${kind_out} "" PARENT_SCOPE)
  if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(cpp|cc|c)$")
    return()
  endif()
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
  set(${path_out} ${path} PARENT_SCOPE)
  cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE inside)
  if(NOT inside)
    return()
  endif()
  file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
  if(relative MATCHES "(^|/)(tests|testing)/")
    set(${kind_out} test PARENT_SCOPE)
  else()
    set(${kind_out} shipped PARENT_SCOPE)
  endif()
endfunction()

# Whether every C or C++ source of <target> that lies below the source tree is test code.
function(orbis_is_test_code_target target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(count 0)
  foreach(source IN LISTS sources)
    orbis_source_kind(${dir} "${source}" kind path)
    if(kind STREQUAL "shipped")
      return()
    elseif(kind STREQUAL "test")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count GREATER 0)
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

function(orbis_test_unity_build)
  # The sanitizer build keeps one translation unit per file: AddressSanitizer's initialization-order
  # check looks across translation units, and files joined into one would hide what it finds.
  if(ORBIS_TEST_UNITY_BATCH LESS_EQUAL 1 OR ORBIS_SANITIZE)
    return()
  endif()
  _orbis_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    orbis_is_test_code_target(${target} test_code)
    if(test_code)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
        UNITY_BUILD_BATCH_SIZE ${ORBIS_TEST_UNITY_BATCH})
      # GCC warns of a class deriving from a type of an anonymous namespace when the class lies in
      # an included file, since a header would give it a different base in every file; a test
      # file included into its batch is no such header.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      get_target_property(dir ${target} SOURCE_DIR)
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE path)
        file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
        if(relative IN_LIST ORBIS_TEST_UNITY_ALONE)
          set_property(SOURCE ${path} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
