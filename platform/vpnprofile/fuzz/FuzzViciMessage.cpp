// Fuzz target: the VICI packet decoder over arbitrary bytes (the body after the length header).
// Besides not crashing, whatever decodes must encode again and decode to the same packet.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vpnprofile/ViciMessage.h"

namespace vici = platform::vpnprofile::vici;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    vici::Packet packet;
    try {
        packet = vici::decodePacket(body);
    } catch (const vici::CodecError&) {
        return 0;
    }
    const auto again = vici::encodePacket(packet);
    if (again.size() < 4 || vici::decodePacket(std::string_view(again).substr(4)) != packet) std::abort();
    return 0;
}
