# orbis_check_needs_only_libc(<binary> <allowed>): fails when <binary>'s dynamic section names a
# shared library other than the loader and those matched by the regular expression <allowed>
# (the C library and its close kin). Included by the link checks of the programs the helper runs.
function(orbis_check_needs_only_libc binary allowed)
  execute_process(COMMAND readelf -d ${binary} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${binary}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    if(NOT entry MATCHES "\\[(${allowed}|ld-linux[-a-z0-9_.]*)\\]")
      message(FATAL_ERROR "${binary} needs ${entry}; only the C library is allowed")
    endif()
  endforeach()
  set(orbis_dynamic_section "${dynamic}" PARENT_SCOPE)
endfunction()
