# The IKEv2 gateways' root certificate compiled into IkeTunnelKit: the file named by the cache
# variable ORBIS_IKE_SERVER_ROOT_CA (DER or PEM). It is the organisation's own and comes with the
# build; without one the built-in root is empty and every server check fails until the application
# hands in a root of its own (test and demo builds do, from their settings).
set(ORBIS_IKE_SERVER_ROOT_CA "" CACHE FILEPATH "Root CA certificate (DER or PEM) of the IKEv2 gateways' check endpoint")

set(_root_header ${CMAKE_CURRENT_BINARY_DIR}/generated/ServerRootCA.h)
set(_root_bytes "0")
set(_root_size 0)
if(ORBIS_IKE_SERVER_ROOT_CA)
  if(NOT EXISTS "${ORBIS_IKE_SERVER_ROOT_CA}")
    message(FATAL_ERROR "ORBIS_IKE_SERVER_ROOT_CA names a missing file: ${ORBIS_IKE_SERVER_ROOT_CA}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ORBIS_IKE_SERVER_ROOT_CA}")
  file(READ "${ORBIS_IKE_SERVER_ROOT_CA}" _root_hex HEX)
  string(LENGTH "${_root_hex}" _root_hex_length)
  math(EXPR _root_size "${_root_hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _root_bytes "${_root_hex}")
endif()
file(CONFIGURE OUTPUT ${_root_header} CONTENT "#pragma once
// Generated from ORBIS_IKE_SERVER_ROOT_CA by cmake/ServerRootCA.cmake.
#include <cstddef>
namespace IkeTunnelKit::detail {
inline constexpr unsigned char kServerRootCA[] = {@_root_bytes@};
inline constexpr std::size_t kServerRootCASize = @_root_size@;
}  // namespace IkeTunnelKit::detail
" @ONLY)
