/*
 * Turns bytes into hex text, computes keyed hashes and makes random tokens, with OpenSSL doing the
 * hashing and supplying the random bytes. The vector overload and the HMAC both end in the
 * string_view encoder, so the digit format is set in one place. When OpenSSL reports a failure the
 * caller gets std::runtime_error, not a partial string.
 */
#include "Shared/StringUtilities.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace orbis {

std::string hexEncodedString(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned matters here: byte 0xaf gives indexes 10 and 15, "af", while a negative char would
    // shift to an index outside the digits.
    for (unsigned char byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    return out;
}

std::string hexEncodedString(const std::vector<std::uint8_t>& bytes) {
    return hexEncodedString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string hmacSHA256(std::string_view message, std::string_view key) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // HMAC() accepts a null key pointer only with length 0; give it a valid pointer either way.
    static const unsigned char kEmpty = 0;
    const void* keyData = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
    const unsigned char* data =
        message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
    if (HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), data, message.size(), digest.data(), &length) ==
        nullptr) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    // The buffer fits the largest digest; only the first `length` bytes, 32 for SHA-256, are
    // encoded.
    return hexEncodedString(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string randomAlphanumericString(std::size_t length) {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Rejection sampling keeps the draw uniform: 248 = 4 * 62 is the largest multiple below 256.
    constexpr unsigned kLimit = 248;
    std::string out;
    out.reserve(length);
    std::array<unsigned char, 64> pool{};
    while (out.size() < length) {
        if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1) {
            throw std::runtime_error("The system's random source failed");
        }
        for (unsigned char byte : pool) {
            if (out.size() == length) break;
            // Bytes 248 to 255 are dropped, as they would make "a" to "h" likelier. Byte 61 gives
            // "9", and 62 wraps to "a".
            if (byte < kLimit) out.push_back(kAlphabet[byte % kAlphabet.size()]);
        }
    }
    return out;
}

}  // namespace orbis
