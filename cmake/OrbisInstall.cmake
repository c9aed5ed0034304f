# cmake --install: the installed tree (paths in cmake/OrbisInstallLayout.cmake).
#
#   <prefix>/lib/com.talvion.macos.orbis/  TalvionOrbis, TalvionOrbisLauncher (its own rule in
#       TalvionOrbisLauncher/), the helper, its installation program, and every shared library of
#       ours they load; all with RUNPATH $ORIGIN, so they load ours from beside themselves only
#   ORBIS_HELPER_BINARIES_DIR/ovpn         a copy of the system's openvpn, taken at install time
#   ORBIS_HELPER_BINARIES_DIR/com.talvion.macos.orbis.ovpnDnsManager   the DNS tool
#   ORBIS_HELPER_BINARIES_DIR/com.talvion.macos.orbis.ovpnConfigReader the helper's configuration reader
#   <prefix>/bin/talvion-orbis             relative link to the application
#   <prefix>/share/applications/com.talvion.macos.orbis.desktop
#   <prefix>/share/icons/hicolor/*/apps/com.talvion.macos.orbis.{png,svg}   the icon the entry names
#   <prefix>/share/doc/talvion-orbis/      the helper's wire protocol and messages
#   ORBIS_POLKIT_ACTIONS_DIR/com.talvion.macos.orbis.helper-install.policy   the installation
#       program's polkit action (pkexec's dialog with our icon and message)
#
# The last step makes a new local signing identity, signs the application, the helper, ovpn, the
# DNS tool and the configuration reader with it ("<file>.sig") and forgets the private keys (orbis-install-sign). Every
# install signs anew, so a reinstall (after an openvpn update, say) leaves a consistent set.

find_package(OpenSSL 3 REQUIRED)

# The signing step's program; it runs from the build tree at install time and is not installed.
add_executable(orbis-install-sign ${CMAKE_CURRENT_LIST_DIR}/install/InstallSigner.cpp)
target_link_libraries(orbis-install-sign PRIVATE OrbisCodesign OpenSSL::Crypto)
orbis_warnings(orbis-install-sign)

set(orbis_installed_programs com.talvion.macos.orbis.helper com.talvion.macos.orbis.helper-install)
if(TARGET TalvionOrbis)
  list(PREPEND orbis_installed_programs TalvionOrbis)
endif()

# The project's shared libraries the programs load, directly or through one another.
include(${CMAKE_CURRENT_LIST_DIR}/LinkClosure.cmake)
orbis_link_closure(${orbis_installed_programs} TalvionOrbisLauncher SHARED orbis_installed_libraries)
set_target_properties(${orbis_installed_programs} TalvionOrbisLauncher ${orbis_installed_libraries}
  PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS ${orbis_installed_programs} RUNTIME DESTINATION ${ORBIS_INSTALL_PROGRAM_SUBDIR})
install(TARGETS ${orbis_installed_libraries} LIBRARY DESTINATION ${ORBIS_INSTALL_PROGRAM_SUBDIR})
# Statically linked (dns-tool/CMakeLists.txt, helper/CMakeLists.txt): they need nothing beside
# themselves. The helper runs the reader from where its compiled-in path says
# (ORBIS_HELPER_CONFIG_READER_EXECUTABLE), and refuses every configuration without it.
install(TARGETS com.talvion.macos.orbis.ovpnDnsManager ${ORBIS_CONFIG_READER_NAME}
  RUNTIME DESTINATION ${ORBIS_HELPER_BINARIES_DIR})

# The desktop entry names the link in <prefix>/bin; by bare name where that folder is on every
# PATH, else by its full path.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/local")
  set(ORBIS_DESKTOP_EXEC talvion-orbis)
else()
  set(ORBIS_DESKTOP_EXEC ${CMAKE_INSTALL_PREFIX}/bin/talvion-orbis)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/com.talvion.macos.orbis.desktop.in
  ${CMAKE_BINARY_DIR}/generated/install/com.talvion.macos.orbis.desktop @ONLY)
if(TARGET TalvionOrbis)
  install(FILES ${CMAKE_BINARY_DIR}/generated/install/com.talvion.macos.orbis.desktop DESTINATION share/applications)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/TalvionOrbis/Resources/AppIcon/hicolor DESTINATION share/icons)
endif()

# pkexec finds the installation program's action by the program's installed path.
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/com.talvion.macos.orbis.helper-install.policy.in
  ${CMAKE_BINARY_DIR}/generated/install/${ORBIS_POLKIT_ACTION}.policy @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/generated/install/${ORBIS_POLKIT_ACTION}.policy
  DESTINATION ${ORBIS_POLKIT_ACTIONS_DIR} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The helper's settings file (OvpnBridgeKit/HelperConfiguration.h): the IKEv2 root the build was
# configured with (ORBIS_IKEV2_CA, the application's own) goes beside it as ikev2-roots.pem, the
# one root its relay accepts, and the settings name it: written whole when there is no settings
# file yet, else only its ikev2-trust-roots line is set, and what an administrator chose stays.
# Without ORBIS_IKEV2_CA the settings name no root, and the helper refuses every IKEv2 load, as
# the application trusts no gateway then.
set(ORBIS_HELPER_IKEV2_ROOTS_FILE "")
if(ORBIS_IKEV2_CA)
  set(ORBIS_HELPER_IKEV2_ROOTS_FILE ${ORBIS_HELPER_CONFIG_DIR}/ikev2-roots.pem)
  install(FILES "${ORBIS_IKEV2_CA}" DESTINATION ${ORBIS_HELPER_CONFIG_DIR} RENAME ikev2-roots.pem
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/HelperSettings.cmake.in
  ${CMAKE_BINARY_DIR}/generated/install/HelperSettings.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/generated/install/HelperSettings.cmake)

# What the helper's unit names as its documentation.
install(FILES ${CMAKE_SOURCE_DIR}/platform/ipc/PROTOCOL.md ${CMAKE_SOURCE_DIR}/OvpnBridgeKit/HELPER_INTERFACE.md
  DESTINATION share/doc/talvion-orbis)

# The rest runs at install time: the openvpn copy, the link, the signatures.
set(ORBIS_INSTALL_HAS_APPLICATION OFF)
if(TARGET TalvionOrbis)
  set(ORBIS_INSTALL_HAS_APPLICATION ON)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/install/InstallSteps.cmake.in
  ${CMAKE_BINARY_DIR}/generated/install/InstallSteps.cmake @ONLY)
install(CODE "set(ORBIS_INSTALL_SIGNER \"$<TARGET_FILE:orbis-install-sign>\")")
install(SCRIPT ${CMAKE_BINARY_DIR}/generated/install/InstallSteps.cmake)
