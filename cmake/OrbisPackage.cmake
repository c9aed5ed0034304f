# The Debian package: `cpack -G DEB` in a build folder configured with CMAKE_INSTALL_PREFIX=/usr
# (scripts/package makes one) gives talvion-orbis_<version>_<arch>.deb with the installed layout
# of cmake/OrbisInstall.cmake, plus:
#
#   <prefix>/lib/com.talvion.macos.orbis/orbis-install-sign   the install step's signing program
#   /lib/systemd/system/com.talvion.macos.orbis.helper.service the helper's unit
#   <prefix>/share/doc/talvion-orbis/copyright, changelog.gz; the manual page; lintian's overrides
#   conffiles: the helper's settings file and its IKEv2 roots (cmake/OrbisInstall.cmake)
#
# The package carries neither the openvpn copy nor any signature: its configuration step
# (cmake/package/postinst.in) takes the copy and signs with a new identity on the installing
# machine, as `cmake --install` does; it also creates the operators' group and enables and starts
# the helper's unit. prerm ends the helper and removes what postinst made; postrm removes the
# unit's state, and purge the group.

# The helper's operators (its admission reads the group by this name).
if(NOT DEFINED ORBIS_OPERATORS_GROUP)
  set(ORBIS_OPERATORS_GROUP talvion-orbis)
endif()

# The signing program is installed beside the programs, with the libraries it loads.
orbis_link_closure(orbis-install-sign SHARED orbis_signer_libraries)
set_target_properties(orbis-install-sign ${orbis_signer_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS orbis-install-sign RUNTIME DESTINATION ${ORBIS_INSTALL_PROGRAM_SUBDIR})
if(orbis_signer_libraries)
  install(TARGETS ${orbis_signer_libraries} LIBRARY DESTINATION ${ORBIS_INSTALL_PROGRAM_SUBDIR})
endif()

# What only the package holds; CPack runs the install with ORBIS_INSTALL_FOR_PACKAGE set (below).
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/changelog.in ${CMAKE_BINARY_DIR}/generated/package/changelog @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/PackageFiles.cmake.in
  ${CMAKE_BINARY_DIR}/generated/package/PackageFiles.cmake @ONLY)
install(SCRIPT ${CMAKE_BINARY_DIR}/generated/package/PackageFiles.cmake)

foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/${script}.in ${CMAKE_BINARY_DIR}/generated/package/${script} @ONLY)
  list(APPEND orbis_package_scripts ${CMAKE_BINARY_DIR}/generated/package/${script})
endforeach()
# The helper's settings (and the IKEv2 roots beside them) are the install's files under /etc:
# conffiles, so that an upgrade keeps what an administrator changed there.
set(orbis_conffiles "${ORBIS_HELPER_CONFIG_FILE}\n")
if(ORBIS_HELPER_IKEV2_ROOTS_FILE)
  string(APPEND orbis_conffiles "${ORBIS_HELPER_IKEV2_ROOTS_FILE}\n")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/generated/package/conffiles "${orbis_conffiles}")
list(APPEND orbis_package_scripts ${CMAKE_BINARY_DIR}/generated/package/conffiles)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE orbis_package_arch OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET)
if(NOT orbis_package_arch)
  set(orbis_package_arch amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvion-orbis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Talvion)
set(CPACK_PACKAGE_CONTACT "Talvion Orbis developers <orbis@talvion.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop VPN client of the Talvion Orbis service")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Connects the members of an organization to its gateways over OpenVPN or IKEv2
(strongSwan), from a tray icon and its popover. A privileged helper, started by
systemd, runs openvpn and applies the tunnel's DNS settings for the members of
the group talvion-orbis.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${orbis_package_arch})
set(CPACK_DEBIAN_FILE_NAME talvion-orbis_${PROJECT_VERSION}_${orbis_package_arch}.deb)
# The libraries the programs link come from dpkg-shlibdeps; what they run or load at run time is
# named here: the tunnels' programs and charon's plugins, pkexec, the Qt plugins, the fonts, and
# what the maintainer scripts call (deb-systemd-helper is essential).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "openvpn, charon-systemd, strongswan-swanctl, libcharon-extauth-plugins, libcharon-extra-plugins, libstrongswan-standard-plugins, pkexec, dbus, qt6-qpa-plugins, libqt6svg6, fonts-inter, fonts-jetbrains-mono, passwd")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, packagekit, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${orbis_package_scripts})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# The absolute destinations (Bin/, the unit) need the staging through DESTDIR, and the compiled-in
# paths need the prefix /usr (an install into another prefix is refused).
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_CUSTOM_INSTALL_VARIABLES "ORBIS_INSTALL_FOR_PACKAGE=ON")
include(CPack)
