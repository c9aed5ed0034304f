/*
 * Packs a service name and a key into one byte string and unpacks it again. Both directions share
 * the prefix and the field layout, and the decoder accepts only input it can consume exactly to
 * the end.
 */
#include "keychain/PersistentReference.h"

#include <array>

namespace platform::keychain {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'O', 'K', 'R', 1};
constexpr std::size_t kMaxField = 64 * 1024;

void appendField(PersistentReference& out, const std::string& text) {
    // Writes the length high byte first, then the raw bytes: "abc" becomes 0 0 0 3 a b c, and an
    // empty text is just four zero bytes.
    auto n = static_cast<std::uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), text.begin(), text.end());
}

bool readField(const PersistentReference& in, std::size_t& pos, std::string& out) {
    // The subtraction cannot wrap: pos starts within the input and advances only after a length
    // check.
    if (in.size() - pos < 4) return false;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n = (n << 8) | in[pos++];
    if (n > kMaxField || in.size() - pos < n) return false;
    out.assign(in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return true;
}

}  // namespace

PersistentReference encodeReference(const std::string& service, const std::string& key) {
    PersistentReference out(kMagic.begin(), kMagic.end());
    appendField(out, service);
    appendField(out, key);
    return out;
}

std::optional<ReferencedItem> decodeReference(const PersistentReference& reference) {
    if (reference.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), reference.begin())) {
        return std::nullopt;
    }
    std::size_t pos = kMagic.size();
    ReferencedItem item;
    if (!readField(reference, pos, item.service) || !readField(reference, pos, item.key)) return std::nullopt;
    if (pos != reference.size()) return std::nullopt;
    return item;
}

}  // namespace platform::keychain
