# Backend session: the application's endpoints, error mapping, API object and managers, two-factor
# calls, the sign-in method images, the promise type and the analytics client.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Network)

# The backend hosts compiled in (each an https address without the API version); overridable at
# run time, see Shared/API/BackendHosts.h.
set(ORBIS_PROD_AUTH_HOST "https://auth.orbis.talvion.com" CACHE STRING "Production authentication host")
set(ORBIS_PROD_API_HOST "https://api.orbis.talvion.com" CACHE STRING "Production API host")
set(ORBIS_PROD_ANALYTICS_HOST "https://telemetra.orbis.talvion.com" CACHE STRING "Production analytics host")
set(ORBIS_TEST_AUTH_HOST "https://auth.test.orbis.talvion.com" CACHE STRING "Test authentication host")
set(ORBIS_TEST_API_HOST "https://api.test.orbis.talvion.com" CACHE STRING "Test API host")
set(ORBIS_TEST_ANALYTICS_HOST "https://telemetra.test.orbis.talvion.com" CACHE STRING "Test analytics host")
set(ORBIS_PROD_CONTROL_PANEL_HOST "https://panel.orbis.talvion.com" CACHE STRING "Production control panel")
set(ORBIS_TEST_CONTROL_PANEL_HOST "https://panel.test.orbis.talvion.com" CACHE STRING "Test control panel")
set(ORBIS_SUPPORT_HOST "https://support.orbis.talvion.com" CACHE STRING "Support desk")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/Shared/API/BackendHosts.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  ORBIS_PROD_AUTH_HOST="${ORBIS_PROD_AUTH_HOST}"
  ORBIS_PROD_API_HOST="${ORBIS_PROD_API_HOST}"
  ORBIS_PROD_ANALYTICS_HOST="${ORBIS_PROD_ANALYTICS_HOST}"
  ORBIS_TEST_AUTH_HOST="${ORBIS_TEST_AUTH_HOST}"
  ORBIS_TEST_API_HOST="${ORBIS_TEST_API_HOST}"
  ORBIS_TEST_ANALYTICS_HOST="${ORBIS_TEST_ANALYTICS_HOST}"
  ORBIS_PROD_CONTROL_PANEL_HOST="${ORBIS_PROD_CONTROL_PANEL_HOST}"
  ORBIS_TEST_CONTROL_PANEL_HOST="${ORBIS_TEST_CONTROL_PANEL_HOST}"
  ORBIS_SUPPORT_HOST="${ORBIS_SUPPORT_HOST}")

target_link_libraries(TalvionOrbisCore PUBLIC BackendClientKit OrbisKeychain Qt6::Core Qt6::Gui Qt6::Network)

# Image assets, looked up by name under :/orbis/images/<name>.png.
file(GLOB orbis_images CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Images/*.png)
qt_add_resources(TalvionOrbisCore orbis_images
  PREFIX "/orbis/images"
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/Resources/Images
  FILES ${orbis_images})
# The application's icon at its hicolor sizes, under :/orbis/icons/hicolor/<size>/apps/; the same
# files are installed into the icon theme (cmake/OrbisInstall.cmake).
file(GLOB orbis_app_icons CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Resources/AppIcon/hicolor/*/apps/*.png)
qt_add_resources(TalvionOrbisCore orbis_app_icon
  PREFIX "/orbis/icons"
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/Resources/AppIcon
  FILES ${orbis_app_icons})
