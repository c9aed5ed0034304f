/*
 * Stores or removes through the virtual set() and remove(); a std::exception becomes false,
 * anything else terminates under `noexcept`.
 */
#include "keychain/Keychain.h"

namespace platform::keychain {

bool Keychain::assign(const std::string& key, const std::optional<std::string>& value) noexcept {
    try {
        if (value) {
            set(*value, key);
        } else {
            remove(key);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace platform::keychain
