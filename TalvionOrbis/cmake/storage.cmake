# Settings, shared utilities, the local database, its storages and the keychain items.
find_package(SQLiteCpp REQUIRED)
find_package(OpenSSL 3 REQUIRED)

target_link_libraries(TalvionOrbisCore
  PUBLIC BackendClientKit OrbisKeychain SQLiteCpp nlohmann_json::nlohmann_json
  PRIVATE OpenSSL::Crypto)

# The string tables, compiled in as Qt resources under :/orbis/l10n/<language>.lproj/.
qt_add_resources(TalvionOrbisCore orbis_localizable
  PREFIX "/orbis/l10n"
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/Resources
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/Resources/en.lproj/Localizable.json)
