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
function(orbis_link_objects executable library)
  set(queue ${library})
  set(seen "")
  set(ours "")
  set(outside "")
  while(queue)
    list(POP_FRONT queue item)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(NOT TARGET "${item}")
      # A plain library name or a flag (dl, -pthread).
      list(APPEND outside "${item}")
      continue()
    endif()
    get_target_property(aliased "${item}" ALIASED_TARGET)
    get_target_property(imported "${item}" IMPORTED)
    if(aliased OR imported)
      list(APPEND outside "${item}")
      continue()
    endif()
    get_target_property(type "${item}" TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      list(APPEND ours "${item}")
      get_target_property(links "${item}" LINK_LIBRARIES)
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links "${item}" INTERFACE_LINK_LIBRARIES)
    else()
      message(FATAL_ERROR "orbis_link_objects: ${library} loads ${item}, a ${type}; only shared and "
                          "interface libraries of the project can go into ${executable}")
    endif()
    if(links)
      list(APPEND queue ${links})
    endif()
  endwhile()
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
