#pragma once

#include <string>

namespace orbis {

// One threat-blocking DNS server of the organization.
struct SablegateDNSServer {
    std::string ipAddress;

    bool operator==(const SablegateDNSServer&) const = default;
};

}  // namespace orbis
