// Fuzz target: a push payload as the broker delivers it, through the whole decoder. Any input may
// fail to decode; none may crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "MQTT/MQTTNotification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto notification =
            orbis::MQTTNotification::decodePayload(std::string_view(reinterpret_cast<const char*>(data), size));
        (void)notification.message.data.metadata.messageID.size();
    } catch (const std::exception&) {
    }
    return 0;
}
