# Push notifications: the broker client over libmosquitto with our own OpenSSL context (the broker's
# key is pinned inside the handshake), the opt-in and the message model.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET GLOBAL libmosquitto)

target_link_libraries(TalvionOrbisCore PRIVATE PkgConfig::MOSQUITTO OpenSSL::SSL PUBLIC OpenSSL::Crypto)

# The pinned broker certificate (one X.509 certificate, DER), compiled in as the resource
# :/orbis/certificates/mqtt.der. Without one the client refuses every broker until the settings
# name a file ("mqttCertificateFile", see Shared/API/BackendHosts.h).
set(ORBIS_MQTT_CERTIFICATE "" CACHE FILEPATH "The push broker's certificate (DER) whose key the client pins")
if(ORBIS_MQTT_CERTIFICATE)
  if(NOT EXISTS "${ORBIS_MQTT_CERTIFICATE}")
    message(FATAL_ERROR "ORBIS_MQTT_CERTIFICATE: no such file: ${ORBIS_MQTT_CERTIFICATE}")
  endif()
  set_source_files_properties("${ORBIS_MQTT_CERTIFICATE}" PROPERTIES QT_RESOURCE_ALIAS mqtt.der)
  qt_add_resources(TalvionOrbisCore orbis_mqtt_certificate
    PREFIX "/orbis/certificates"
    FILES "${ORBIS_MQTT_CERTIFICATE}")
endif()
