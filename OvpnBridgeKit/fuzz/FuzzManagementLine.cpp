// Fuzz target: one line of openvpn's management interface through every parser, and through the
// management client's line handling (which queues answers but has no socket here).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "OvpnBridgeKit/ClientDriver.h"
#include "OvpnBridgeKit/ManagementCommands.h"

using namespace OvpnBridgeKit;

namespace {
bool onlyDigitsAndDots(const std::string& s) { return s.find_first_not_of("0123456789.") == std::string::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    parseOvpnCommand(line);
    if (auto s = StateCommand::parse(line)) {
        if (!onlyDigitsAndDots(s->time) || !onlyDigitsAndDots(s->localIp) || !onlyDigitsAndDots(s->remoteIp)) std::abort();
    }
    PasswordCommand::parse(line);
    if (auto b = ByteCountCommand::parse(line)) {
        if (b->bytesIn < 0 || b->bytesOut < 0) std::abort();
    }
    const std::string escaped = escapeSpecialCharsInAuthData(line);
    // Every quote in the escaped text is preceded by an odd number of backslashes.
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '"') continue;
        std::size_t n = 0;
        while (n < i && escaped[i - 1 - n] == '\\') ++n;
        if (n % 2 == 0) std::abort();
    }
    ClientDriver client("/nonexistent", "", "user", std::string("pw"));
    client.processMessage(line);
    return 0;
}
