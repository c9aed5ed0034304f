# orbis_app_unity_build()
#   The application's library (TalvionOrbisCore, a few hundred sources that each parse much the same
#   Qt, JSON and database headers) compiles as a unity build: CMake joins up to
#   ORBIS_APP_UNITY_BATCH of its sources, in folder order, into one translation unit. Flags, build
#   type and linkage stay as they are; the header parsing that dominated a cold build is done once
#   per batch. A source that cannot share a translation unit with its neighbours is listed in
#   ORBIS_APP_UNITY_ALONE. -DORBIS_APP_UNITY_BATCH=1 builds every source on its own (to check that
#   each still compiles alone). Run at the end of the top-level CMakeLists.txt, once every target
#   exists.
set(ORBIS_APP_UNITY_BATCH 8 CACHE STRING "Application sources per unity translation unit (1: no unity build)")

# Application sources, relative to the source root, that compile on their own.
# The view controllers below each define file-local helpers (text(), loc(), button sizes) under
# names their neighbours use too.
set(ORBIS_APP_UNITY_ALONE
  TalvionOrbis/2FA/SMS/EnterPhoneNumberViewController.cpp
  TalvionOrbis/2FA/TOTP/QR/QRCodeViewController.cpp
  TalvionOrbis/2FA/TOTP/SuggestTOTPApp/SuggestTOTPAppViewController.cpp
  TalvionOrbis/Onboarding/ChooseLoginViewController.cpp
  TalvionOrbis/Onboarding/SocialLoginViewController.cpp
  TalvionOrbis/Preferences/AutoConnect/AutoConnectViewController.cpp
  TalvionOrbis/Preferences/General/GeneralSettingsViewController.cpp
  TalvionOrbis/Preferences/VPNProtocol/VPNProtocolViewController.cpp
)

function(orbis_app_unity_build)
  if(ORBIS_APP_UNITY_BATCH LESS_EQUAL 1 OR NOT TARGET TalvionOrbisCore)
    return()
  endif()
  set_target_properties(TalvionOrbisCore PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
    UNITY_BUILD_BATCH_SIZE ${ORBIS_APP_UNITY_BATCH})
  # An included source is no header: a class deriving from a type of its anonymous namespace is
  # fine (GCC's warning assumes a header, which would give the class a different base per file).
  target_compile_options(TalvionOrbisCore PRIVATE -Wno-subobject-linkage)
  foreach(relative IN LISTS ORBIS_APP_UNITY_ALONE)
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/${relative} TARGET_DIRECTORY TalvionOrbisCore
      PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
