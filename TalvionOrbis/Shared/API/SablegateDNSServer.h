#pragma once

#include <string>

#include "BackendClientKit/Decoding.h"

namespace orbis {

// One threat-blocking DNS server of the organization.
struct SablegateDNSServer {
    std::string ipAddress;

    bool operator==(const SablegateDNSServer&) const = default;
};

// "ip_address": required text.
SablegateDNSServer decodeSablegateDNSServer(const BackendClientKit::Json& value);

}  // namespace orbis

template <>
struct BackendClientKit::JsonDecoding<orbis::SablegateDNSServer> {
    static orbis::SablegateDNSServer decode(const Json& value) { return orbis::decodeSablegateDNSServer(value); }
};
