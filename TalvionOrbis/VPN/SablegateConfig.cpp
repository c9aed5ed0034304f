/*
 * Builds the log text by hand; servers a and b print as ["a", "b"], and an empty list prints just
 * like an absent one.
 */
#include "VPN/SablegateConfig.h"

namespace orbis {

std::string SablegateConfig::description() const {
    std::string list = "[";
    if (dnsServers) {
        for (std::size_t i = 0; i < dnsServers->size(); ++i) {
            if (i > 0) list += ", ";
            list += "\"" + (*dnsServers)[i] + "\"";
        }
    }
    list += "]";
    return std::string("(enabled: ") + (enabled ? "true" : "false") + ", dnsServers: " + list + ")";
}

}  // namespace orbis
