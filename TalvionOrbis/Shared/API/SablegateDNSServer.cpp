/*
 * Reads one server from a JSON object and throws DecodingError when "ip_address" is absent, so no
 * server is built without an address.
 */
#include "Shared/API/SablegateDNSServer.h"

namespace orbis {

namespace decoding = BackendClientKit::decoding;

SablegateDNSServer decodeSablegateDNSServer(const BackendClientKit::Json& value) {
    decoding::requireObject(value, "SablegateDNSServer");
    auto address = decoding::text(value, "ip_address");
    if (!address) throw BackendClientKit::DecodingError("ip_address: required text is missing");
    return SablegateDNSServer{std::move(*address)};
}

}  // namespace orbis
