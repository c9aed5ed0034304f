/*
 * Turns raw SSID bytes into printable text and back, around one strict UTF-8 scanner.
 * sequenceLength judges the bytes at one position; isUtf8 walks a whole string with it, and
 * ssidDisplayText uses it to pick the bytes to escape. ssidFromDisplayText undoes the escapes,
 * then runs ssidDisplayText over the result and accepts the bytes only if the same text comes out.
 */
#include "wifi/SsidText.h"

#include <cstdint>

namespace platform::wifi {

namespace {

// Length of the well-formed UTF-8 sequence that starts at `i`, or 0 when none does.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    // Plain char may be signed, so without the cast 0xE9 could compare as -23.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const auto continuation = [&](std::size_t k, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
        return k < s.size() && byte(k) >= low && byte(k) <= high;
    };
    const std::uint8_t lead = byte(i);
    if (lead <= 0x7F) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate, as ED A0 80 does for U+D800.
        const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // The same for four bytes: F0 80 would start an overlong form, and F4 90 80 80 would be
        // U+110000.
        const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool isUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceLength(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string ssidDisplayText(std::string_view ssid) {
    if (isUtf8(ssid)) return std::string(ssid);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(ssid.size() * 2);
    for (std::size_t i = 0; i < ssid.size();) {
        const std::size_t n = sequenceLength(ssid, i);
        if (n == 0) {
            // A bad byte is escaped alone and the scan resumes at the next one: E9 61 62 gives
            // \xe9ab, since 61 cannot continue E9.
            const auto b = static_cast<std::uint8_t>(ssid[i]);
            text += "\\x";
            text += kDigits[b >> 4];
            text += kDigits[b & 0xF];
            i += 1;
        } else if (ssid[i] == '\\') {
            text += "\\\\";
            i += 1;
        } else {
            text.append(ssid.substr(i, n));
            i += n;
        }
    }
    return text;
}

std::string ssidFromDisplayText(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes += '\\';
            i += 1;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
                   hexValue(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            // An escape that ssidDisplayText never writes, such as \xE9 in upper case or a lone
            // trailing backslash, makes the whole text a plain name.
            return std::string(text);
        }
    }
    // Only the exact display text of a name that is not UTF-8 stands for other bytes.
    if (isUtf8(bytes) || ssidDisplayText(bytes) != text) return std::string(text);
    return bytes;
}

}  // namespace platform::wifi
