// Fuzz target: the configuration check over arbitrary bytes. Besides not crashing, a file that
// passes must hold no control characters and no line openvpn would split.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OvpnBridgeKit/ConfigValidator.h"

using OvpnBridgeKit::ConfigValidator;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto validator = ConfigValidator::fromContents(text);
        if (!validator.isValid()) return 0;
        std::size_t lineLength = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '\n') {
                lineLength = 0;
                continue;
            }
            if (c == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')) continue;
            if ((c < 0x20 && c != '\t') || c == 0x7f) std::abort();
            if (++lineLength > ConfigValidator::kMaxLineLength) std::abort();
        }
    } catch (const ConfigValidator::Error&) {
    }
    return 0;
}
