#pragma once

#include <optional>
#include <string>

#include "keychain/Keychain.h"

namespace platform::keychain {

// Items in the member's default Secret Service collection (gnome-keyring, KWallet, KeePassXC),
// reached through libsecret's synchronous calls. Each item carries the attributes "service" and
// "key" under the schema kSchemaName; its label is "<key> (<service>)". A locked collection is
// unlocked through the Secret Service's own prompt, which may block the calling thread.
class SecretServiceKeychain final : public Keychain {
public:
    static constexpr const char* kSchemaName = "com.talvion.macos.orbis.Item";

    explicit SecretServiceKeychain(std::string service);

    const std::string& service() const override { return service_; }
    std::optional<std::string> string(const std::string& key) override;
    void set(const std::string& value, const std::string& key) override;
    void remove(const std::string& key) override;
    std::optional<ItemAttributes> attributes(const std::string& key) override;

    // The password of the item a persistent reference names; none when the reference is not one of
    // ours or the item is gone. Throws KeychainFailure.
    static std::optional<std::string> passwordForReference(const PersistentReference& reference);

    // Whether using the default collection now brings up the Secret Service's prompt: true when it
    // is locked (the unlock prompt asks for the keyring's password) or missing (it is created
    // through a prompt); false when it is open, or when no Secret Service answers (then nothing
    // prompts: the items' calls fail).
    static bool defaultCollectionWillPrompt();

private:
    std::string service_;
};

}  // namespace platform::keychain
