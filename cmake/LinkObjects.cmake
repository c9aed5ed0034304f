# orbis_link_objects(executable library)
#   Links into the executable the objects of the project's shared library and of every shared
#   library of ours it loads, directly or through one another, in place of the libraries: the
#   program then maps none of our shared objects at start (the dynamic loader's work grows with
#   each library it maps and relocates). The objects are those the shared libraries are made of,
#   compiled once (position-independent, as the shared libraries need them); the libraries stay for
#   the tests. What they link from outside the project (Qt, OpenSSL, …) the executable links
#   instead; the project's interface libraries only give the objects their compile settings and
#   are walked for the libraries they name. Call once every library has its links (the top-level
#   CMakeLists.txt does, after the modules).
include(${CMAKE_CURRENT_LIST_DIR}/LinkClosure.cmake)

function(orbis_link_objects executable library)
  orbis_link_closure(${library} SHARED ours OTHERS others OUTSIDE outside)
  foreach(item IN LISTS others)
    get_target_property(type "${item}" TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      message(FATAL_ERROR "orbis_link_objects: ${library} loads ${item}, a ${type}; only shared and "
                          "interface libraries of the project can go into ${executable}")
    endif()
  endforeach()
  foreach(item IN LISTS ours)
    target_sources(${executable} PRIVATE $<TARGET_OBJECTS:${item}>)
    # A library made of an object library's objects (OrbisPlatformBase, …): those come from its
    # sources, which $<TARGET_OBJECTS> of the library does not list.
    get_target_property(sources ${item} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<TARGET_OBJECTS:[^>]+>$")
        target_sources(${executable} PRIVATE ${source})
      endif()
    endforeach()
  endforeach()
  # The entry point compiles against the library's headers as a program linking it would.
  target_include_directories(${executable} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${executable} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(${executable} PRIVATE ${outside})
  # All of the libraries' debug information in one file is large: compressed, the program stays
  # within what the helper's code-signature check reads (platform/codesign, kMaxCodeSize).
  target_link_options(${executable} PRIVATE LINKER:--compress-debug-sections=zlib)
endfunction()
