# The VPN factory: the production helper installer (pkexec) and the deployment's OpenVPN template
# values and IKEv2 root, given at build time and compiled in as resources under
# :/orbis/vpn/. Without them the template values are empty (every OpenVPN try fails in the helper's
# configuration check) and the IKEv2 profile trusts no gateway.
target_link_libraries(TalvionOrbisCore PUBLIC OrbisServiceManagement)

set(ORBIS_OPENVPN_CA "" CACHE FILEPATH "The CA certificate (PEM) of the OpenVPN servers, for the configuration template")
set(ORBIS_OPENVPN_TLS_AUTH_KEY "" CACHE FILEPATH "The OpenVPN servers' tls-auth static key, for the configuration template")
set(ORBIS_IKEV2_CA "" CACHE FILEPATH "The CA certificate (PEM) the IKEv2 gateways' certificates chain to")
set(orbis_vpn_resources "")
foreach(pair "ORBIS_OPENVPN_CA:openvpn-ca.pem" "ORBIS_OPENVPN_TLS_AUTH_KEY:openvpn-ta.key" "ORBIS_IKEV2_CA:ikev2-ca.pem")
  string(REPLACE ":" ";" parts "${pair}")
  list(GET parts 0 option)
  list(GET parts 1 alias)
  if(${option})
    if(NOT EXISTS "${${option}}")
      message(FATAL_ERROR "${option}: no such file: ${${option}}")
    endif()
    set_source_files_properties("${${option}}" PROPERTIES QT_RESOURCE_ALIAS ${alias})
    list(APPEND orbis_vpn_resources "${${option}}")
  endif()
endforeach()
if(orbis_vpn_resources)
  qt_add_resources(TalvionOrbisCore orbis_vpn_values PREFIX "/orbis/vpn" FILES ${orbis_vpn_resources})
endif()
