/*
 * Reads, writes, removes and describes keychain items through libsecret functions looked up at run
 * time. The item methods build an attribute table from service and key, get the function table
 * from secret(), make one blocking call and turn a reported error into KeychainFailure through
 * fail(). defaultCollectionWillPrompt() goes to loadedSecret() directly, so it answers false where
 * the others throw. Reads by key and reads by persistent reference meet in lookup(). The function
 * table is filled once per process and shared by all instances.
 */
#include "keychain/SecretServiceKeychain.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <memory>
#include <type_traits>

#include "keychain/PersistentReference.h"

namespace platform::keychain {
namespace {

// libsecret, opened at the first keychain call rather than at start: it brings GIO and six more
// libraries with it, which an application start that reads no item need not map.
struct Secret {
    // Each pointer takes its type from the libsecret header. decltype does not evaluate its
    // operand, so naming the function here creates no link-time dependency on the library.
    decltype(&::secret_password_lookupv_sync) lookupv = nullptr;
    decltype(&::secret_password_free) passwordFree = nullptr;
    decltype(&::secret_password_storev_sync) storev = nullptr;
    decltype(&::secret_password_clearv_sync) clearv = nullptr;
    decltype(&::secret_password_searchv_sync) searchv = nullptr;
    decltype(&::secret_retrievable_get_label) retrievableLabel = nullptr;
    decltype(&::secret_service_get_sync) serviceGet = nullptr;
    decltype(&::secret_collection_for_alias_sync) collectionForAlias = nullptr;
    decltype(&::secret_collection_get_locked) collectionLocked = nullptr;
    decltype(&::g_object_unref) objectUnref = nullptr;  // from GObject, which libsecret loads
    std::string problem;                                // why it is not there; empty when it is
};

const Secret& loadedSecret() {
    // The static initialiser runs once, even with concurrent first callers, and its result is
    // kept: a failed load is not retried later in the process. The library handle is never closed,
    // so the pointers stay valid until exit.
    static const Secret loaded = [] {
        Secret s;
        void* library = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* why = ::dlerror();
            // dlerror() may return null, and building a std::string from null is undefined, hence
            // the fallback text.
            s.problem = why != nullptr ? why : "libsecret-1.so.0 cannot be opened";
            return s;
        }
        auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            // Only the first missing function is named. One gap is enough to make secret() refuse
            // the whole table, so callers need no null checks per function.
            if (function == nullptr && s.problem.empty()) s.problem = std::string("libsecret has no ") + name;
        };
        find(s.lookupv, "secret_password_lookupv_sync");
        find(s.passwordFree, "secret_password_free");
        find(s.storev, "secret_password_storev_sync");
        find(s.clearv, "secret_password_clearv_sync");
        find(s.searchv, "secret_password_searchv_sync");
        find(s.retrievableLabel, "secret_retrievable_get_label");
        find(s.serviceGet, "secret_service_get_sync");
        find(s.collectionForAlias, "secret_collection_for_alias_sync");
        find(s.collectionLocked, "secret_collection_get_locked");
        // dlsym() on a library handle also searches that library's dependencies, which is how a
        // GObject function is found here.
        find(s.objectUnref, "g_object_unref");
        return s;
    }();
    return loaded;
}

// The library's calls; a keychain failure when it cannot be loaded.
const Secret& secret() {
    const Secret& s = loadedSecret();
    if (!s.problem.empty()) throw KeychainFailure("The Secret Service library is not available: " + s.problem);
    return s;
}

const SecretSchema* schema() {
    // With SECRET_SCHEMA_NONE the schema name takes part in matching, so items stored under
    // another schema are not found even if service and key agree. The null name ends the attribute
    // list. The object is static because libsecret receives a pointer to it.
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
    // Created without destroy functions, so releasing the table frees neither keys nor values.
    // Those belong to the literals and to the caller's strings.
    Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("key"), const_cast<char*>(key.c_str()));
    return table;
}

[[noreturn]] void fail(GError* error, const char* what) {
    // Takes ownership of the error. The message is copied into text before the error is freed,
    // because the exception needs it afterwards.
    std::string text = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "unknown error");
    if (error != nullptr) g_error_free(error);
    throw KeychainFailure(text);
}

std::optional<std::string> lookup(const std::string& service, const std::string& key) {
    auto attrs = makeAttributes(service, key);
    GError* error = nullptr;
    const Secret& library = secret();
    gchar* found = library.lookupv(schema(), attrs.get(), nullptr, &error);
    // The error is tested before the result, since a null password has two meanings: with an error
    // the read failed, without one no item matched.
    if (error != nullptr) fail(error, "Keychain read failed");
    if (found == nullptr) return std::nullopt;
    std::string value(found);
    library.passwordFree(found);  // wipes the copy libsecret made
    return value;
}

}  // namespace

SecretServiceKeychain::SecretServiceKeychain(std::string service) : service_(std::move(service)) {}

bool SecretServiceKeychain::defaultCollectionWillPrompt() {
    const Secret& library = loadedSecret();
    // A library that cannot be loaded cannot prompt either, so this is an answer and not a
    // failure.
    if (!library.problem.empty()) return false;
    GError* error = nullptr;
    SecretService* service = library.serviceGet(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
        if (error != nullptr) g_error_free(error);
        return false;
    }
    // A new proxy each time: its "Locked" property is read now, not remembered from an earlier call.
    SecretCollection* collection =
        library.collectionForAlias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // The service reference is no longer needed once the alias call has returned. Dropping it
    // before the error test covers every return below.
    library.objectUnref(service);
    if (error != nullptr) {
        g_error_free(error);
        return false;
    }
    // Null without an error means that the default alias points to no collection, so the first
    // write would have to create one.
    if (collection == nullptr) return true;
    const bool locked = library.collectionLocked(collection) != FALSE;
    library.objectUnref(collection);
    return locked;
}

std::optional<std::string> SecretServiceKeychain::string(const std::string& key) { return lookup(service_, key); }

void SecretServiceKeychain::set(const std::string& value, const std::string& key) {
    auto attrs = makeAttributes(service_, key);
    // The label is for display in keyring tools; lookups go by the attributes alone. Key "token"
    // in service "app" gives "token (app)".
    std::string label = key + " (" + service_ + ")";
    GError* error = nullptr;
    // Storing with the same attributes replaces the earlier item's secret.
    gboolean ok = secret().storev(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                  nullptr, &error);
    if (error != nullptr) fail(error, "Keychain write failed");
    // Covers a store that reports failure without filling in an error.
    if (!ok) throw KeychainFailure("Keychain write failed");
}

void SecretServiceKeychain::remove(const std::string& key) {
    auto attrs = makeAttributes(service_, key);
    GError* error = nullptr;
    // Returns false without an error when nothing matched, which is success here.
    secret().clearv(schema(), attrs.get(), nullptr, &error);
    if (error != nullptr) fail(error, "Keychain removal failed");
}

std::optional<ItemAttributes> SecretServiceKeychain::attributes(const std::string& key) {
    auto attrs = makeAttributes(service_, key);
    GError* error = nullptr;
    const Secret& library = secret();
    // Without SECRET_SEARCH_ALL the search yields at most one item, so reading the list head is
    // enough. Secrets are not requested, so this call does not load the password.
    GList* items = library.searchv(schema(), attrs.get(), SECRET_SEARCH_UNLOCK, nullptr, &error);
    if (error != nullptr) fail(error, "Keychain search failed");
    if (items == nullptr) return std::nullopt;
    ItemAttributes result;
    result.service = service_;
    result.key = key;
    // The items found are SecretRetrievable objects (GObject's checked cast would call into GObject).
    gchar* label = library.retrievableLabel(static_cast<SecretRetrievable*>(items->data));
    if (label != nullptr) {
        result.label = label;
        // The getter hands over a newly allocated string, which is released with GLib's own
        // g_free.
        g_free(label);
    }
    // Frees the list cells and drops the reference held on each item, so the label has to be read
    // before this point.
    g_list_free_full(items, library.objectUnref);
    result.persistentReference = encodeReference(service_, key);
    return result;
}

std::optional<std::string> SecretServiceKeychain::passwordForReference(const PersistentReference& reference) {
    // The service comes from the reference, not from any instance, so an item of another service
    // can be read too. Bytes that do not decode return none before libsecret is touched.
    auto item = decodeReference(reference);
    if (!item) return std::nullopt;
    return lookup(item->service, item->key);
}

}  // namespace platform::keychain
