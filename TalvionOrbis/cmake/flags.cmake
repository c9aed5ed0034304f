# Country flags: Debian's iso-flags-png-320x240 scaled once at build time into the application's
# images as "<code>_flag" (20 × 15; and 40 × 30 as "<code>_flag@2x" for a device pixel ratio of
# 2), for every two-letter code the package has.
find_package(Qt6 REQUIRED COMPONENTS Gui)
set(ORBIS_FLAGS_SOURCE_DIR "/usr/share/iso-flags-png-320x240" CACHE PATH "Debian's iso-flags-png-320x240 images")
file(GLOB orbis_flag_sources ${ORBIS_FLAGS_SOURCE_DIR}/[a-z][a-z].png)
if(NOT orbis_flag_sources)
  message(FATAL_ERROR "No country flags in ${ORBIS_FLAGS_SOURCE_DIR}: install iso-flags-png-320x240 (scripts/setup)")
endif()

add_executable(orbis_flag_images ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Flags/FlagImages.cpp)
target_link_libraries(orbis_flag_images PRIVATE Qt6::Gui)
orbis_warnings(orbis_flag_images)

set(orbis_flag_codes "")
set(orbis_flag_outputs "")
set(orbis_flags_dir ${CMAKE_CURRENT_BINARY_DIR}/flags)
foreach(source IN LISTS orbis_flag_sources)
  get_filename_component(code ${source} NAME_WE)
  list(APPEND orbis_flag_codes ${code})
  list(APPEND orbis_flag_outputs ${orbis_flags_dir}/${code}_flag.png
                                 ${orbis_flags_dir}/${code}_flag@2x.png)
endforeach()
add_custom_command(OUTPUT ${orbis_flag_outputs}
  COMMAND orbis_flag_images ${ORBIS_FLAGS_SOURCE_DIR} ${orbis_flags_dir} ${orbis_flag_codes}
  DEPENDS orbis_flag_images ${orbis_flag_sources}
  COMMENT "Scaling the country flags"
  VERBATIM)
qt_add_resources(TalvionOrbisCore orbis_flags
  PREFIX "/orbis/images"
  BASE ${orbis_flags_dir}
  FILES ${orbis_flag_outputs})
