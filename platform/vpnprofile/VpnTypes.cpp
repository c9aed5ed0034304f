/*
 * Translates the profile's algorithm choices into charon's proposal strings, and the whole profile
 * to and from JSON. The proposal functions join keywords from small lookup tables and give none
 * when a choice has no keyword. Reading is strict: unknown keys, wrong types and numbers outside
 * the allowed sets throw, so a damaged file is rejected whole. Writing must therefore produce
 * exactly the keys and value forms that reading expects.
 */
#include "vpnprofile/VpnTypes.h"

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace platform::vpnprofile {
namespace {

// None means the cipher cannot be offered, and both proposal functions then give none. In the GCM
// keywords the 16 is the length of the integrity tag in bytes.
std::optional<std::string> cipher(EncryptionAlgorithm a) {
    switch (a) {
        case EncryptionAlgorithm::tripleDes:
            return "3des";
        case EncryptionAlgorithm::aes128:
            return "aes128";
        case EncryptionAlgorithm::aes256:
            return "aes256";
        case EncryptionAlgorithm::aes128Gcm:
            return "aes128gcm16";
        case EncryptionAlgorithm::aes256Gcm:
            return "aes256gcm16";
        case EncryptionAlgorithm::chaCha20Poly1305:
            return "chacha20poly1305";
        case EncryptionAlgorithm::des:
            break;  // single DES is not offered by charon
    }
    return std::nullopt;
}

// These ciphers protect integrity themselves, so their proposals must leave out the separate
// integrity keyword. A new combined cipher has to be added here as well as in cipher().
bool isAead(EncryptionAlgorithm a) {
    return a == EncryptionAlgorithm::aes128Gcm || a == EncryptionAlgorithm::aes256Gcm ||
           a == EncryptionAlgorithm::chaCha20Poly1305;
}

// Both SHA-1 choices use the same hash and differ in how much of the result is sent: "sha1" is cut
// to 96 bits, "sha1_160" keeps all 160.
std::optional<std::string> hash(IntegrityAlgorithm a) {
    switch (a) {
        case IntegrityAlgorithm::sha96:
            return "sha1";
        case IntegrityAlgorithm::sha160:
            return "sha1_160";
        case IntegrityAlgorithm::sha256:
            return "sha256";
        case IntegrityAlgorithm::sha384:
            return "sha384";
        case IntegrityAlgorithm::sha512:
            return "sha512";
    }
    return std::nullopt;
}

// The pseudo-random function derives keys and is not truncated, so the two SHA-1 variants share
// one keyword. It covers the same values as hash(), and ikeProposal depends on that.
std::optional<std::string> prf(IntegrityAlgorithm a) {
    switch (a) {
        case IntegrityAlgorithm::sha96:
        case IntegrityAlgorithm::sha160:
            return "prfsha1";
        case IntegrityAlgorithm::sha256:
            return "prfsha256";
        case IntegrityAlgorithm::sha384:
            return "prfsha384";
        case IntegrityAlgorithm::sha512:
            return "prfsha512";
    }
    return std::nullopt;
}

std::optional<std::string> group(DiffieHellmanGroup g) {
    switch (g) {
        case DiffieHellmanGroup::group1:
            return "modp768";
        case DiffieHellmanGroup::group2:
            return "modp1024";
        case DiffieHellmanGroup::group5:
            return "modp1536";
        case DiffieHellmanGroup::group14:
            return "modp2048";
        case DiffieHellmanGroup::group15:
            return "modp3072";
        case DiffieHellmanGroup::group16:
            return "modp4096";
        case DiffieHellmanGroup::group17:
            return "modp6144";
        case DiffieHellmanGroup::group18:
            return "modp8192";
        case DiffieHellmanGroup::group19:
            return "ecp256";
        case DiffieHellmanGroup::group20:
            return "ecp384";
        case DiffieHellmanGroup::group21:
            return "ecp521";
        case DiffieHellmanGroup::group31:
            return "curve25519";
        // Has no keyword, so an IKE proposal with this group fails as a whole instead of going out
        // without a key exchange.
        case DiffieHellmanGroup::invalid:
            break;
    }
    return std::nullopt;
}

// The numbers accepted from a file, checked before they are cast to the enums. They must be kept
// in step with the enums: a value that is written but not listed here makes the saved profile
// unreadable. Group 3, for example, is refused as out of range.
const std::set<int> kEncryption{1, 2, 3, 4, 5, 6, 7};
const std::set<int> kIntegrity{1, 2, 3, 4, 5};
const std::set<int> kGroups{0, 1, 2, 5, 14, 15, 16, 17, 18, 19, 20, 21, 31};
const std::set<int> kActions{1, 2, 3, 4};

// Refuses unknown keys, so a misspelt name is reported and not silently dropped. Missing keys are
// not noticed here; need() and the other readers look for those.
void onlyKeys(const nlohmann::json& j, std::initializer_list<const char*> keys, const char* what) {
    if (!j.is_object()) throw std::invalid_argument(std::string(what) + " is not an object");
    for (const auto& [k, v] : j.items()) {
        bool known = false;
        for (const char* key : keys) known = known || k == key;
        if (!known) throw std::invalid_argument(std::string(what) + " has the unknown key " + k);
    }
}

// Reads a required value and checks its JSON type first, because the library's own conversion is
// lenient: asked for an int, it would turn 1.5 into 1 and true into 1. T is bool or int; any other
// type is treated as text.
template <typename T>
T need(const nlohmann::json& j, const char* key) {
    if (!j.contains(key)) throw std::invalid_argument(std::string("missing ") + key);
    const auto& v = j.at(key);
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) throw std::invalid_argument(std::string(key) + " is not a boolean");
    } else if constexpr (std::is_same_v<T, int>) {
        if (!v.is_number_integer()) throw std::invalid_argument(std::string(key) + " is not an integer");
    } else {
        if (!v.is_string()) throw std::invalid_argument(std::string(key) + " is not a string");
    }
    return v.get<T>();
}

// An absent key and an explicit null both mean none, and toJson writes the null. A value of
// another type, such as a number, still throws.
std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
    if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
    return need<std::string>(j, key);
}

int member(const nlohmann::json& j, const char* key, const std::set<int>& allowed) {
    const int v = need<int>(j, key);
    if (!allowed.count(v)) throw std::invalid_argument(std::string(key) + " is out of range");
    return v;
}

// Enums are stored as their numbers, so renumbering one would change the meaning of profiles
// already saved.
nlohmann::json parametersJson(const SecurityAssociationParameters& p) {
    return {{"encryptionAlgorithm", static_cast<int>(p.encryptionAlgorithm)},
            {"integrityAlgorithm", static_cast<int>(p.integrityAlgorithm)},
            {"diffieHellmanGroup", static_cast<int>(p.diffieHellmanGroup)},
            {"lifetimeMinutes", p.lifetimeMinutes}};
}

SecurityAssociationParameters parametersFromJson(const nlohmann::json& j) {
    onlyKeys(j, {"encryptionAlgorithm", "integrityAlgorithm", "diffieHellmanGroup", "lifetimeMinutes"},
             "security association parameters");
    SecurityAssociationParameters p;
    p.encryptionAlgorithm = static_cast<EncryptionAlgorithm>(member(j, "encryptionAlgorithm", kEncryption));
    p.integrityAlgorithm = static_cast<IntegrityAlgorithm>(member(j, "integrityAlgorithm", kIntegrity));
    p.diffieHellmanGroup = static_cast<DiffieHellmanGroup>(member(j, "diffieHellmanGroup", kGroups));
    // Any integer is accepted here; settingsFor refuses an IKE lifetime that is not positive when
    // the profile is put to use.
    p.lifetimeMinutes = need<int>(j, "lifetimeMinutes");
    return p;
}

const char kHex[] = "0123456789abcdef";

// Two lowercase digits a byte, high half first: 175 has the halves 10 and 15 and becomes "af".
std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (auto b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// The reverse of hex(): "af" gives 10 * 16 + 15 = 175. Uppercase digits are refused, as hex() does
// not write them. Empty text gives an empty reference, which settingsFor later rejects.
std::vector<std::uint8_t> unhex(const std::string& text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        throw std::invalid_argument("passwordReference is not hexadecimal");
    };
    // Must come before the loop, which reads two characters at a time: with "abc" the last step
    // would look past the text.
    if (text.size() % 2) throw std::invalid_argument("passwordReference is not hexadecimal");
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    return out;
}

}  // namespace

const char* toString(VpnStatus status) {
    switch (status) {
        case VpnStatus::invalid:
            return "invalid";
        case VpnStatus::disconnected:
            return "disconnected";
        case VpnStatus::connecting:
            return "connecting";
        case VpnStatus::connected:
            return "connected";
        case VpnStatus::reasserting:
            return "reasserting";
        case VpnStatus::disconnecting:
            return "disconnecting";
    }
    return "unknown";
}

// AES-256 with SHA-256 and group 14 gives "aes256-sha256-prfsha256-modp2048". With AES-256-GCM the
// integrity part drops out: "aes256gcm16-prfsha256-modp2048".
std::optional<std::string> ikeProposal(const SecurityAssociationParameters& p) {
    auto enc = cipher(p.encryptionAlgorithm);
    auto pr = prf(p.integrityAlgorithm);
    auto dh = group(p.diffieHellmanGroup);
    if (!enc || !pr || !dh) return std::nullopt;
    if (isAead(p.encryptionAlgorithm)) return *enc + "-" + *pr + "-" + *dh;
    // hash() can be dereferenced without a check because prf() has just succeeded for the same
    // value.
    return *enc + "-" + *hash(p.integrityAlgorithm) + "-" + *pr + "-" + *dh;
}

// Takes only cipher and integrity, for example "aes256-sha256", or "aes256gcm16" alone. The group
// is not looked at, so one without a keyword does not make this fail.
std::optional<std::string> espProposal(const SecurityAssociationParameters& p) {
    auto enc = cipher(p.encryptionAlgorithm);
    if (!enc) return std::nullopt;
    if (isAead(p.encryptionAlgorithm)) return *enc;
    return *enc + "-" + *hash(p.integrityAlgorithm);
}

// Writes each key even when its value is empty, with null for what is absent, because
// profileFromJson requires most of them to be there.
nlohmann::json toJson(const ProfileRecord& r) {
    nlohmann::json j = nlohmann::json::object();
    j["localizedDescription"] = r.localizedDescription ? nlohmann::json(*r.localizedDescription) : nlohmann::json();
    j["enabled"] = r.enabled;
    j["onDemandEnabled"] = r.onDemandEnabled;
    auto rules = nlohmann::json::array();
    for (const auto& rule : r.onDemandRules) rules.push_back({{"action", static_cast<int>(rule.action)}});
    j["onDemandRules"] = rules;
    if (r.protocolConfiguration) {
        const auto& p = *r.protocolConfiguration;
        j["protocolConfiguration"] = {
            {"serverAddress", p.serverAddress},
            {"remoteIdentifier", p.remoteIdentifier ? nlohmann::json(*p.remoteIdentifier) : nlohmann::json()},
            {"localIdentifier", p.localIdentifier ? nlohmann::json(*p.localIdentifier) : nlohmann::json()},
            {"username", p.username},
            {"passwordReference", hex(p.passwordReference)},
            {"useExtendedAuthentication", p.useExtendedAuthentication},
            {"disconnectOnSleep", p.disconnectOnSleep},
            {"ikeSecurityAssociationParameters", parametersJson(p.ikeSecurityAssociationParameters)},
            {"childSecurityAssociationParameters", parametersJson(p.childSecurityAssociationParameters)},
        };
    } else {
        j["protocolConfiguration"] = nullptr;
    }
    return j;
}

// Throws at the first problem and fills a local record, so the caller gets a complete profile or
// none. Syntax errors are the JSON parser's and have been thrown before this runs.
ProfileRecord profileFromJson(const nlohmann::json& j) {
    onlyKeys(j, {"localizedDescription", "enabled", "onDemandEnabled", "onDemandRules", "protocolConfiguration"}, "profile");
    ProfileRecord r;
    r.localizedDescription = optionalText(j, "localizedDescription");
    r.enabled = need<bool>(j, "enabled");
    r.onDemandEnabled = need<bool>(j, "onDemandEnabled");
    // The list must be present, though it may be empty; a missing key and a wrong type give the
    // same message.
    if (!j.contains("onDemandRules") || !j.at("onDemandRules").is_array()) throw std::invalid_argument("onDemandRules is not a list");
    for (const auto& rule : j.at("onDemandRules")) {
        onlyKeys(rule, {"action"}, "on-demand rule");
        r.onDemandRules.push_back({static_cast<OnDemandRule::Action>(member(rule, "action", kActions))});
    }
    // Null or absent means a profile without a protocol. It loads without error, but cannot be
    // started.
    if (j.contains("protocolConfiguration") && !j.at("protocolConfiguration").is_null()) {
        const auto& pj = j.at("protocolConfiguration");
        onlyKeys(pj,
                 {"serverAddress", "remoteIdentifier", "localIdentifier", "username", "passwordReference",
                  "useExtendedAuthentication", "disconnectOnSleep", "ikeSecurityAssociationParameters",
                  "childSecurityAssociationParameters"},
                 "protocolConfiguration");
        IKEv2Protocol p;
        p.serverAddress = need<std::string>(pj, "serverAddress");
        p.remoteIdentifier = optionalText(pj, "remoteIdentifier");
        p.localIdentifier = optionalText(pj, "localIdentifier");
        p.username = need<std::string>(pj, "username");
        p.passwordReference = unhex(need<std::string>(pj, "passwordReference"));
        p.useExtendedAuthentication = need<bool>(pj, "useExtendedAuthentication");
        p.disconnectOnSleep = need<bool>(pj, "disconnectOnSleep");
        // A missing block throws the JSON library's own exception and not invalid_argument, so
        // callers have to catch std::exception, as loadFromPreferences does.
        p.ikeSecurityAssociationParameters = parametersFromJson(pj.at("ikeSecurityAssociationParameters"));
        p.childSecurityAssociationParameters = parametersFromJson(pj.at("childSecurityAssociationParameters"));
        r.protocolConfiguration = std::move(p);
    }
    return r;
}

}  // namespace platform::vpnprofile
