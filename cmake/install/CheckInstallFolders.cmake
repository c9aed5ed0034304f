# Run by `cmake --install` before it writes anything (cmake/OrbisInstallLayout.cmake): the root
# helper and pkexec run programs and load libraries from the installed folders, so every path
# component of each must be root's and writable by nobody else; a folder that any other user could
# write (or whose parent another user owns, or the world-writable /tmp, sticky or not) would let
# that user's code run as root. Components that do not exist yet are made by this install.
#
# ORBIS_INSTALL_FOLDERS: the absolute folders to check (the compiled-in ones, not the DESTDIR
# staging copy, which nothing runs from).
function(orbis_unsafe_install_folder folder out)
  # The deepest existing folder, with links resolved: its every component is checked.
  set(existing "${folder}")
  while(NOT IS_DIRECTORY "${existing}" AND NOT existing STREQUAL "/")
    get_filename_component(existing "${existing}" DIRECTORY)
  endwhile()
  file(REAL_PATH "${existing}" real)
  string(REPLACE "/" ";" parts "${real}")
  set(current "")
  set(components "/")
  foreach(part IN LISTS parts)
    if(part STREQUAL "")
      continue()
    endif()
    string(APPEND current "/${part}")
    list(APPEND components "${current}")
  endforeach()
  foreach(component IN LISTS components)
    execute_process(COMMAND /usr/bin/stat -c "%u %a" -- "${component}"
      OUTPUT_VARIABLE st RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT status EQUAL 0 OR NOT st MATCHES "^([0-9]+) [0-7]*([0-7])([0-7])$")
      set(${out} "${component} cannot be checked" PARENT_SCOPE)
      return()
    endif()
    set(owner ${CMAKE_MATCH_1})
    math(EXPR writable "(${CMAKE_MATCH_2} | ${CMAKE_MATCH_3}) & 2")
    if(NOT owner EQUAL 0)
      set(${out} "${component} belongs to uid ${owner}, not root" PARENT_SCOPE)
      return()
    endif()
    if(writable)
      set(${out} "${component} is writable by group or others" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS ORBIS_INSTALL_FOLDERS)
  orbis_unsafe_install_folder("${folder}" problem)
  if(problem)
    message(FATAL_ERROR "refusing to install into ${folder}: ${problem}. The privileged helper runs "
      "programs from there as root: install into folders that only root may write.")
  endif()
endforeach()
