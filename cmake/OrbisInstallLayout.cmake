# Where `cmake --install` puts the programs, and the paths the programs find each other by. The
# paths are compiled in (the helper's unit, its installation program, the application's path to
# that program), so they follow the install prefix given at configure time; an install into
# another prefix is refused (cmake/OrbisInstall.cmake).
#
#   <prefix>/lib/com.talvion.macos.orbis/   the application, its launcher, the helper, the helper's
#                                            installation program and our shared libraries
#   ORBIS_HELPER_BINARIES_DIR                the helper's own openvpn ("ovpn"), DNS tool and
#                                            configuration reader
#   <prefix>/bin/talvion-orbis               link to the application
#   <prefix>/share/applications/com.talvion.macos.orbis.desktop
set(ORBIS_INSTALL_PROGRAM_SUBDIR lib/com.talvion.macos.orbis)
set(ORBIS_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_PREFIX}/${ORBIS_INSTALL_PROGRAM_SUBDIR})
# Root-owned and fixed whatever the prefix: the helper runs nothing from anywhere else.
set(ORBIS_HELPER_BINARIES_DIR /usr/lib/com.talvion.macos.orbis/Bin CACHE PATH
  "Folder of the helper's own openvpn, DNS tool and configuration reader (absolute, root-owned)")
if(NOT IS_ABSOLUTE "${ORBIS_HELPER_BINARIES_DIR}" OR NOT IS_ABSOLUTE "${CMAKE_INSTALL_PREFIX}")
  message(FATAL_ERROR "CMAKE_INSTALL_PREFIX and ORBIS_HELPER_BINARIES_DIR must be absolute paths")
endif()
set(ORBIS_HELPER_EXECUTABLE ${ORBIS_INSTALL_PROGRAM_DIR}/com.talvion.macos.orbis.helper)
set(ORBIS_HELPER_INSTALL_EXECUTABLE ${ORBIS_INSTALL_PROGRAM_DIR}/com.talvion.macos.orbis.helper-install)
# The polkit action of that program (cmake/install/com.talvion.macos.orbis.helper-install.policy.in),
# by which pkexec shows the application's icon and our message. In polkit's own folder whatever the
# prefix: polkit reads actions from no other.
set(ORBIS_POLKIT_ACTION com.talvion.macos.orbis.helper-install)
set(ORBIS_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions CACHE PATH
  "Folder polkit reads its actions from (absolute, root-owned)")
if(NOT IS_ABSOLUTE "${ORBIS_POLKIT_ACTIONS_DIR}")
  message(FATAL_ERROR "ORBIS_POLKIT_ACTIONS_DIR must be an absolute path")
endif()
# The application's icon in the hicolor theme, as the desktop entry and the polkit action name it.
set(ORBIS_APPLICATION_ICON com.talvion.macos.orbis)
# The helper's own settings file, and the operator group it names unless an administrator changes
# it there (the installation creates the group and adds the installing user).
set(ORBIS_HELPER_CONFIG_FILE /etc/com.talvion.macos.orbis/helper.conf CACHE FILEPATH
  "The privileged helper's settings file (absolute, root-owned)")
set(ORBIS_OPERATOR_GROUP talvion-orbis CACHE STRING "The group whose members may drive the privileged helper")
if(NOT IS_ABSOLUTE "${ORBIS_HELPER_CONFIG_FILE}")
  message(FATAL_ERROR "ORBIS_HELPER_CONFIG_FILE must be an absolute path")
endif()
if(NOT ORBIS_OPERATOR_GROUP MATCHES "^[a-z_][a-z0-9_-]*$")
  message(FATAL_ERROR "ORBIS_OPERATOR_GROUP must be a group name ([a-z_][a-z0-9_-]*)")
endif()
# The helper's configuration reader (helper/config-reader; its name is also
# OvpnBridgeKit::ConfigReaderProtocol::kProgramName, which the helper checks against this path).
set(ORBIS_CONFIG_READER_NAME com.talvion.macos.orbis.ovpnConfigReader)
set(ORBIS_HELPER_CONFIG_READER_EXECUTABLE ${ORBIS_HELPER_BINARIES_DIR}/${ORBIS_CONFIG_READER_NAME})

# The same paths for C++: #include "OrbisInstallLayout.h" through the target OrbisInstallLayout.
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/OrbisInstallLayout.h.in
  ${CMAKE_BINARY_DIR}/generated/install/OrbisInstallLayout.h @ONLY)
add_library(OrbisInstallLayout INTERFACE)
target_include_directories(OrbisInstallLayout INTERFACE ${CMAKE_BINARY_DIR}/generated/install)

# The paths above are compiled in: an install into another prefix (cmake --install --prefix) would
# leave programs that look for each other where they are not. This rule comes before every other
# install rule, so such an install stops before it writes anything.
install(CODE "
  if(NOT CMAKE_INSTALL_PREFIX STREQUAL \"${CMAKE_INSTALL_PREFIX}\")
    message(FATAL_ERROR \"this build was configured for the install prefix ${CMAKE_INSTALL_PREFIX}, \"
      \"not \${CMAKE_INSTALL_PREFIX}: configure again with -DCMAKE_INSTALL_PREFIX=\${CMAKE_INSTALL_PREFIX}\")
  endif()")
# Then, still before anything is written: the folders the root helper runs code from (and its
# settings' folder, and polkit's actions, which say what pkexec runs as root) must be root's alone
# in each path component (install/CheckInstallFolders.cmake).
get_filename_component(ORBIS_HELPER_CONFIG_DIR "${ORBIS_HELPER_CONFIG_FILE}" DIRECTORY)
install(CODE "
  set(ORBIS_INSTALL_FOLDERS
    \"${ORBIS_INSTALL_PROGRAM_DIR};${ORBIS_HELPER_BINARIES_DIR};${ORBIS_HELPER_CONFIG_DIR};${ORBIS_POLKIT_ACTIONS_DIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/install/CheckInstallFolders.cmake\")")
