# The desktop application loads no privileged code: the helper's side of OvpnBridgeKit runs only
# in the root helper. Checked on the application, on its library (whose objects the application is
# made of) and on the OvpnBridgeKit side it links (which must not reach the helper's side, nor the
# code-signature checks, through its own links).
if(ORBIS_BUILD_TESTS)
  add_test(NAME app_links_no_helper
    COMMAND ${CMAKE_COMMAND}
            "-DBINARIES=$<TARGET_FILE:TalvionOrbis>;$<TARGET_FILE:TalvionOrbisCore>;$<TARGET_FILE:OvpnBridgeKitClient>"
            "-DFORBIDDEN=OvpnBridgeKitHelper;OrbisCodesign"
            -P ${CMAKE_SOURCE_DIR}/OvpnBridgeKit/CheckLinkedSide.cmake)
  set_tests_properties(app_links_no_helper PROPERTIES LABELS unit)
endif()
