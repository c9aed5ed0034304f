#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbis {

// Lowercase hexadecimal, two digits per byte, in byte order, no separators.
std::string hexEncodedString(const std::vector<std::uint8_t>& bytes);
std::string hexEncodedString(std::string_view bytes);

// HMAC-SHA256 (RFC 2104) of the UTF-8 bytes of `message` keyed with the UTF-8 bytes of `key`, as
// 64 lowercase hex digits.
std::string hmacSHA256(std::string_view message, std::string_view key);

// `length` characters drawn uniformly from [a-zA-Z0-9] with the system's random source.
std::string randomAlphanumericString(std::size_t length);

}  // namespace orbis
