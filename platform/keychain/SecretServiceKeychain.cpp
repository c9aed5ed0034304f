#include "keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <memory>

#include "keychain/PersistentReference.h"

namespace platform::keychain {
namespace {

const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        SecretServiceKeychain::kSchemaName,
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &kSchema;
}

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// The table borrows the strings: they must outlive it.
Attributes makeAttributes(const std::string& service, const std::string& key) {
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    return table;
}

[[noreturn]] void fail(GError* error, const char* what) {
    std::string text = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    throw KeychainFailure(text);
}

std::optional<std::string> lookup(const std::string& service, const std::string& key) {
    auto attrs = makeAttributes(service, key);
    GError* error = nullptr;
    gchar* secret = secret_password_lookupv_sync(schema(), attrs.get(), nullptr, &error);
    if (error != nullptr) fail(error, "Keychain read failed");
    if (secret == nullptr) return std::nullopt;
    std::string value(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    return value;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

bool SecretServiceKeychain::defaultCollectionWillPrompt() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    // A new proxy each time: its "Locked" property is read now, not remembered from an earlier call.
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    if (collection == nullptr) return true;
    const bool locked = secret_collection_get_locked(collection) != FALSE;
    g_object_unref(collection);
    return locked;
}

std::optional<std::string> SecretServiceKeychain::string(const std::string& key) { return lookup(service_, key); }

void SecretServiceKeychain::set(const std::string& value, const std::string& key) {
    auto attrs = makeAttributes(service_, key);
    std::string label = key + " (" + service_ + ")";
    GError* error = nullptr;
    // Storing with the same attributes replaces the earlier item's secret.
    gboolean ok = secret_password_storev_sync(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                              value.c_str(), nullptr, &error);
    if (error != nullptr) fail(error, "Keychain write failed");
    if (!ok) throw KeychainFailure("Keychain write failed");
}

void SecretServiceKeychain::remove(const std::string& key) {
    auto attrs = makeAttributes(service_, key);
    GError* error = nullptr;
    // Returns false without an error when nothing matched, which is success here.
    secret_password_clearv_sync(schema(), attrs.get(), nullptr, &error);
    if (error != nullptr) fail(error, "Keychain removal failed");
}

std::optional<ItemAttributes> SecretServiceKeychain::attributes(const std::string& key) {
    auto attrs = makeAttributes(service_, key);
    GError* error = nullptr;
    GList* items = secret_password_searchv_sync(schema(), attrs.get(), SECRET_SEARCH_UNLOCK, nullptr, &error);
    if (error != nullptr) fail(error, "Keychain search failed");
    if (items == nullptr) return std::nullopt;
    ItemAttributes result;
    result.service = service_;
    result.key = key;
    gchar* label = secret_retrievable_get_label(SECRET_RETRIEVABLE(items->data));
    if (label != nullptr) {
        result.label = label;
        g_free(label);
    }
    g_list_free_full(items, g_object_unref);
    result.persistentReference = encodeReference(service_, key);
    return result;
}

std::optional<std::string> SecretServiceKeychain::passwordForReference(const PersistentReference& reference) {
    auto item = decodeReference(reference);
    if (!item) return std::nullopt;
    return lookup(item->service, item->key);
}

}  // namespace platform::keychain
