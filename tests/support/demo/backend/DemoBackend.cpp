/*
 * Plays the backend for a demo: it answers sign-in, account, server list, settings and analytics
 * calls from a configuration, and lets a tool change that picture while it runs. The configuration
 * is parsed first; the constructor then stores it in State and registers the handlers with the
 * fake server. Handlers wrapped by route, memberRoute and control share one State and run under
 * its mutex. Signing in creates tokens, which the member routes then ask for. An event posted to
 * the control route changes State, so that later answers differ, and returns the topic and message
 * to publish.
 */
#include "backend/DemoBackend.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <set>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace orbis::demo {
namespace {

using fakebackend::Answer;
using fakebackend::RecordedRequest;
using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

const std::string kAuth = "/auth/v1";
const std::string kApi = "/api/v1";
const std::string kAnalytics = "/analytics/v1";
const std::string kControlHeader = "X-Demo-Control";

// Backend error codes the application maps.
constexpr long long kOrganizationNotFound = 1001;
constexpr long long kInvalidCredentials = 1002;
constexpr long long kTokenNotFound = 1006;
constexpr long long kInvalidMultiFactorCode = 1007;
constexpr long long kInvalidMultiFactorToken = 1008;
constexpr long long kRequestValidationFailed = 1009;
constexpr long long kTwoFactorRequired = 1040;

// Standard Base64 (with "=" fill) decoded; none when the text is not that.
std::optional<std::string> fromBase64(const std::string& text) {
    // The bound of 4096 characters keeps the size well inside the int that EVP_DecodeBlock takes.
    // That call writes three bytes for four characters and counts the fill as zero bytes: "Zg=="
    // gives n = 3, of which the first byte, "f", is data.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t size = static_cast<std::size_t>(n);
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
    out.resize(size);
    return out;
}


// "yyyy-MM-dd HH:mm:ss" in GMT, the backend's date format.
std::string backendDate(Clock::time_point time) {
    const std::time_t t = Clock::to_time_t(time);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The exception names the key but not the value, which may be a password. A JSON value that is not
// an object has no member to find and fails the same way; an empty string passes.
std::string requiredText(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw std::runtime_error(std::string("demo configuration: ") + key);
    return it->get<std::string>();
}

std::vector<std::string> textList(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) throw std::runtime_error(std::string("demo configuration: ") + key);
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) throw std::runtime_error(std::string("demo configuration: ") + key);
        out.push_back(v.get<std::string>());
    }
    return out;
}

// The JSON body of a request, or an empty object when it is none.
std::string formDecoded(const std::string& text) {
    // Undoes form encoding: "a+b%21" becomes "a b!". A "%" without two hex digits after it is
    // kept, so "%4" at the end stays "%4"; the digit checks also keep std::stoi from throwing.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A JSON object, or a form (name=value&...; the application sends its second-factor code so).
Json bodyOf(const RecordedRequest& request) {
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception. That value is not an object, so the text is tried as a form next. An empty body
    // skips the loop and gives an empty object.
    Json body = Json::parse(request.body, nullptr, false);
    if (body.is_object()) return body;
    Json form = Json::object();
    std::size_t start = 0;
    while (start < request.body.size()) {
        std::size_t end = request.body.find('&', start);
        if (end == std::string::npos) end = request.body.size();
        const std::string pair = request.body.substr(start, end - start);
        const auto eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) return Json::object();  // neither JSON nor a form
        // The pair is split before decoding, so "%26" and "%3D" inside a value come out as "&" and
        // "=" without cutting it short. Form values are strings even when they look like numbers;
        // a repeated name keeps the last value.
        form[formDecoded(pair.substr(0, eq))] = formDecoded(pair.substr(eq + 1));
        start = end + 1;
    }
    return form;
}

std::optional<std::string> textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

struct Place {
    double latitude, longitude;
};

Place placeOf(const std::string& country) {
    if (country == "de") return {52.52, 13.40};
    if (country == "nl") return {52.37, 4.90};
    if (country == "fr") return {48.86, 2.35};
    return {50.11, 8.68};  // the organization's office, Frankfurt
}

}  // namespace

// Gives two digits per byte, high half first, so 16 bytes make 32 characters and the byte 0x3f
// becomes "3f". Throws when OpenSSL has no random bytes, because sign-in tokens are built from
// this text and must not be predictable.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) throw std::runtime_error("no randomness");
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : buffer) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads and checks the configuration in one pass and stops at the first entry refused. The checks
// here throw std::runtime_error, but a missing "vpn" or "broker" makes json.at throw the JSON
// library's own type; std::exception covers both.
DemoConfiguration DemoConfiguration::fromJson(const Json& json) {
    if (!json.is_object()) throw std::runtime_error("demo configuration: not an object");
    DemoConfiguration c;
    c.organization = requiredText(json, "organization");
    auto members = json.find("members");
    // At least one member is required, because applyEvent falls back to members.front() while
    // nobody has signed in.
    if (members == json.end() || !members->is_array() || members->empty()) {
        throw std::runtime_error("demo configuration: members");
    }
    for (const auto& m : *members) {
        Member member{requiredText(m, "identifier"), requiredText(m, "email"), requiredText(m, "password"),
                      requiredText(m, "name"), textMember(m, "totpSecret")};
        c.members.push_back(std::move(member));
    }
    const auto& vpn = json.at("vpn");
    c.vpnUsername = requiredText(vpn, "username");
    c.vpnPassword = requiredText(vpn, "password");
    c.organizationServers = textList(json, "organizationServers");
    auto countries = json.find("countryServers");
    if (countries == json.end() || !countries->is_object()) throw std::runtime_error("demo configuration: countryServers");
    // The JSON library keeps object keys sorted, so the order of the input is lost: "nl", "de",
    // "fr" arrive as de, fr, nl. That order decides the gateway ids in catalogue and which country
    // applyEvent drops first.
    for (const auto& [code, address] : countries->items()) {
        if (!address.is_string()) throw std::runtime_error("demo configuration: countryServers");
        c.countryServers.emplace_back(code, address.get<std::string>());
    }
    c.threatBlocking = textList(json, "threatBlocking");
    const auto& broker = json.at("broker");
    c.brokerEndpoint = requiredText(broker, "endpoint");
    c.brokerUsername = requiredText(broker, "username");
    c.brokerPassword = requiredText(broker, "password");
    c.controlToken = requiredText(json, "controlToken");
    // requiredText lets short and even empty strings through, and this token is what opens the
    // control routes.
    if (c.controlToken.size() < 16) throw std::runtime_error("demo configuration: controlToken too short");
    return c;
}

const std::vector<std::string>& knownEventTypes() {
    // Built and sorted once, on the first call. The sorting is what lets topicOfEvent use a binary
    // search, so a new type may be added at any place in the list.
    static const std::vector<std::string> kKnown = [] {
        std::vector<std::string> types = {
            "talvion_orbis.gateway.created",         "talvion_orbis.gateway.removed",
            "talvion_orbis.gateway.updated",         "talvion_orbis.server.activated",
            "talvion_orbis.server.created",          "talvion_orbis.server.gateway_attached",
            "talvion_orbis.server.gateway_detached", "talvion_orbis.server.removed",
            "talvion_orbis.server.updated",          "talvion_orbis.team.gateway_attached",
            "talvion_orbis.team.gateway_detached",   "talvion_orbis.team.member_attached",
            "talvion_orbis.team.member_detached",    "talvion_orbis.subscription.created",
            "talvion_orbis.subscription.renewed",    "talvion_orbis.subscription.updated",
            "talvion_orbis.setting.saved",           "talvion_orbis.member.suspended",
            "talvion_orbis.member.removed",          "talvion_orbis.member.activated",
            "talvion_orbis.dns_server.updated",
        };
        std::sort(types.begin(), types.end());
        return types;
    }();
    return kKnown;
}

std::optional<std::string> topicOfEvent(const std::string& type) {
    static const std::vector<std::pair<std::string, std::string>> kTopics = {
        // Longer prefixes first: "team.gateway_" before "gateway.".
        {"talvion_orbis.team.gateway_", "team_gateway_events"},
        {"talvion_orbis.team.member_", "team_member_events"},
        {"talvion_orbis.gateway.", "gateway_events"},
        {"talvion_orbis.server.", "server_events"},
        {"talvion_orbis.subscription.", "subscription_events"},
        {"talvion_orbis.member.", "member_events"},
        {"talvion_orbis.setting.", "settings_events"},
        {"talvion_orbis.dns_server.", "dns_events"},
    };
    const auto& known = knownEventTypes();
    // The exact type must be known; a matching prefix is not enough.
    // "talvion_orbis.server.created" goes to "server_events", while "talvion_orbis.server.renamed"
    // gives none. A type added to the known list also needs a prefix in kTopics, or it ends at the
    // last return.
    if (!std::binary_search(known.begin(), known.end(), type)) return std::nullopt;
    for (const auto& [prefix, topic] : kTopics) {
        if (type.rfind(prefix, 0) == 0) return topic;
    }
    return std::nullopt;
}

// Computes the six-digit time-based code for the 30-second step that contains the given time:
// decode the Base32 secret, run HMAC-SHA1 over the step number, cut the result down to six digits.
// Gives none when the secret is empty or has a character outside the alphabet, spaces included.
std::optional<std::string> totpCode(const std::string& base32Secret, Clock::time_point time) {
    std::vector<unsigned char> key;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : base32Secret) {
        if (c == '=') break;
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a';
        else if (c >= '2' && c <= '7') value = c - '2' + 26;
        else return std::nullopt;
        // Each character adds five bits, and a byte is taken off the top once eight are there.
        // "MY" gives 12 and 24: the buffer holds 12 * 32 + 24 = 408 in ten bits, and 408 >> 2 is
        // 102, the letter "f". Bits left over at the end are dropped.
        buffer = (buffer << 5) | static_cast<unsigned>(value);
        bits += 5;
        if (bits >= 8) {
            key.push_back(static_cast<unsigned char>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
        }
    }
    if (key.empty()) return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    // The division drops the rest, so seconds 30 to 59 share the counter 1. The loop below writes
    // it with the highest byte first, as it must be to match an authenticator's code.
    std::uint64_t counter = static_cast<std::uint64_t>(seconds / 30);
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) {
        message[i] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, digest, &length) ==
        nullptr) {
        return std::nullopt;
    }
    // The low four bits of the last byte pick where the number starts. SHA-1 gives 20 bytes and
    // the offset is at most 15, so the four bytes read end at index 18 at the latest. Masking the
    // top bit keeps the number below 2^31.
    const int offset = digest[length - 1] & 0x0f;
    const std::uint32_t binary = (static_cast<std::uint32_t>(digest[offset] & 0x7f) << 24) |
                                 (static_cast<std::uint32_t>(digest[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(digest[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(digest[offset + 3]);
    // The number has lost its leading zeros, and the padding puts them back: 42 becomes "000042".
    // The remainder has at most six digits, so the count of zeros cannot go negative.
    std::string code = std::to_string(binary % 1000000);
    return std::string(6 - code.size(), '0') + code;
}

// What the handlers share. The methods take no lock themselves: they rely on the wrappers in
// install, which hold the mutex while a handler runs, so code called from a handler must not lock
// it again.
struct DemoBackend::State {
    std::mutex mutex;
    DemoConfiguration configuration;
    std::map<std::string, std::string> accessTokens;   // token → member identifier
    std::map<std::string, std::string> renewTokens;    // renew token → member identifier
    std::map<std::string, std::string> pendingSecondFactor;  // 2FA token → member identifier
    std::set<std::string> droppedServers;              // organization servers an event removed
    std::set<std::string> droppedCountries;            // country gateways an event removed
    std::set<std::string> suspended;                   // member identifiers
    Clock::time_point serviceExpiry = Clock::now() + std::chrono::hours(24 * 30);
    bool settingFlag = true;
    std::optional<std::string> lastConnectedServer;
    // Set by issueTokens, so renewing a token counts as a sign-in too; applyEvent addresses its
    // message to this member.
    std::optional<std::string> lastSignedIn;
    Clock::time_point outageUntil{};
    unsigned messages = 0;

    // Null for an unknown identifier. Handlers that use the result unchecked pass an identifier
    // stored with a token, and tokens go to configured members; the member list must therefore not
    // shrink while tokens are out.
    const DemoConfiguration::Member* member(const std::string& identifier) const {
        for (const auto& m : configuration.members) {
            if (m.identifier == identifier) return &m;
        }
        return nullptr;
    }

    Json issueTokens(const std::string& memberId) {
        const std::string access = "demo-access-" + randomHex(16);
        const std::string renew = "demo-renew-" + randomHex(16);
        accessTokens[access] = memberId;
        renewTokens[renew] = memberId;
        lastSignedIn = memberId;
        return Json{{"token", access}, {"renew_token", renew}};
    }

    // The member an API request is authorized for, or none. The access token comes as
    // "Bearer TOKEN" or, as the application sends it, "Basic " + Base64("token:" + TOKEN).
    std::optional<std::string> authorized(const RecordedRequest& request) const {
        const auto header = request.header("Authorization");
        if (!header) return std::nullopt;
        std::string token;
        if (header->rfind("Bearer ", 0) == 0) {
            token = header->substr(7);
        } else if (header->rfind("Basic ", 0) == 0) {
            const auto credentials = fromBase64(header->substr(6));
            if (!credentials || credentials->rfind("token:", 0) != 0) return std::nullopt;
            token = credentials->substr(6);
        } else {
            return std::nullopt;
        }
        auto it = accessTokens.find(token);
        // Suspension is looked up on each request and the tokens stay stored, so an event that
        // suspends a member cuts off a running session at once, and reactivation makes the same
        // token work again.
        if (it == accessTokens.end() || suspended.count(it->second) != 0) return std::nullopt;
        return it->second;
    }

    // One gateway with every technology on each of its servers.
    Json gateway(int id, const std::string& identifier, const std::string& name,
                 const std::vector<std::pair<std::string, Place>>& servers, int firstIpId) const {
        Json technologies = Json::array();
        int offset = 0;
        for (const char* technology : {"ikev2_ipsec", "openvpn_udp", "openvpn_tcp"}) {
            Json ips = Json::array();
            int index = 0;
            for (const auto& [address, place] : servers) {
                // The id is the gateway's base, plus the server's place in tens, plus the
                // technology in units. For base 1000 the second server under openvpn_tcp gets 1000
                // + 1 * 10 + 2 = 1012. The ids stay apart as long as there are no more than ten
                // technologies.
                ips.push_back({{"id", firstIpId + index * 10 + offset},
                               {"address", address},
                               {"version", 4},
                               {"location", {{"latitude", place.latitude}, {"longitude", place.longitude}}}});
                ++index;
            }
            technologies.push_back({{"identifier", technology}, {"ips", ips}});
            ++offset;
        }
        return Json{{"id", id},           {"identifier", identifier},     {"name", name},
                    {"type", "gateway"},  {"technologies", technologies}, {"bundles", Json::array()}};
    }

    Json catalogue() const {
        std::vector<std::pair<std::string, Place>> office;
        for (const auto& address : configuration.organizationServers) {
            if (droppedServers.count(address) == 0) office.emplace_back(address, placeOf("office"));
        }
        Json organization = Json::array();
        if (!office.empty()) organization.push_back(gateway(10, "demo-office", "Demo Office", office, 1000));
        Json countries = Json::array();
        int id = 20;
        for (const auto& [code, address] : configuration.countryServers) {
            if (droppedCountries.count(code) == 0) {
                std::string name = code == "de" ? "Germany" : code == "nl" ? "Netherlands" : code;
                countries.push_back(gateway(id, code, name, {{address, placeOf(code)}}, id * 100));
            }
            // Counted for dropped countries too, so the others keep their ids. With de, fr and nl
            // configured, dropping de leaves fr at 21 and its addresses from 2100 on.
            ++id;
        }
        auto filtration = [](int fid, const char* identifier, Json children) {
            return Json{{"id", fid},
                        {"identifier", identifier},
                        {"name", identifier},
                        {"type", "filtration"},
                        {"bundles", std::move(children)}};
        };
        return Json::array({filtration(1, "private", organization),
                            filtration(2, "shared", Json::array({filtration(3, "countries", countries)}))});
    }

    // Applies an event's change; the topic and the message to publish.
    std::optional<Json> applyEvent(const std::string& type) {
        const auto topic = topicOfEvent(type);
        if (!topic) return std::nullopt;
        // Falls back to the first configured member before anyone has signed in. Suspension events
        // act on this member, and the message names it as target.
        const std::string target = lastSignedIn.value_or(configuration.members.front().identifier);
        if (type == "talvion_orbis.server.removed" || type == "talvion_orbis.server.gateway_detached") {
            // The server the member reported last goes, else the first one still offered.
            std::optional<std::string> victim;
            // The reported address counts only if it is an organization server still on offer.
            // With servers A, B and C and a report for B, the first event drops B; a second one,
            // with B gone, drops A. When none is left nothing changes, yet the message is still
            // built.
            for (const auto& address : configuration.organizationServers) {
                if (droppedServers.count(address) != 0) continue;
                if (!victim) victim = address;
                if (lastConnectedServer && *lastConnectedServer == address) victim = address;
            }
            if (victim) droppedServers.insert(*victim);
        } else if (type == "talvion_orbis.server.created" || type == "talvion_orbis.server.activated" ||
                   type == "talvion_orbis.server.gateway_attached") {
            droppedServers.clear();
        } else if (type == "talvion_orbis.gateway.removed" || type == "talvion_orbis.team.gateway_detached") {
            for (auto it = configuration.countryServers.rbegin(); it != configuration.countryServers.rend(); ++it) {
                // insert reports false for a country that is already dropped, and the walk goes on
                // to the one before it. Repeated events on de, fr, nl therefore drop nl, then fr,
                // then de.
                if (droppedCountries.insert(it->first).second) break;
            }
        } else if (type == "talvion_orbis.gateway.created" || type == "talvion_orbis.team.gateway_attached") {
            droppedCountries.clear();
        } else if (type.rfind("talvion_orbis.subscription.", 0) == 0) {
            serviceExpiry = Clock::now() + std::chrono::hours(24 * 365);
        } else if (type == "talvion_orbis.setting.saved") {
            settingFlag = !settingFlag;
        } else if (type == "talvion_orbis.dns_server.updated") {
            std::reverse(configuration.threatBlocking.begin(), configuration.threatBlocking.end());
        } else if (type == "talvion_orbis.member.suspended" || type == "talvion_orbis.member.removed") {
            suspended.insert(target);
        } else if (type == "talvion_orbis.member.activated") {
            suspended.erase(target);
        }
        // The counter keeps ids apart within a run, and the random part does so between runs.
        // Types without a branch above, such as "talvion_orbis.gateway.updated", get here with
        // nothing changed and are announced all the same.
        const std::string messageId = "demo-" + std::to_string(++messages) + "-" + randomHex(4);
        Json payload = {{"message",
                         {{"data",
                           {{"event", {{"type", type}, {"attributes", Json::object()}}},
                            {"metadata", {{"acked", false}, {"message_id", messageId}, {"target_uid", target}}}}}}}};
        return Json{{"topic", *topic}, {"message_id", messageId}, {"target_uid", target}, {"payload", payload.dump()}};
    }
};

DemoBackend::DemoBackend(DemoConfiguration configuration) : state_(std::make_shared<State>()) {
    state_->configuration = std::move(configuration);
    install();
}

DemoBackend::~DemoBackend() = default;

void DemoBackend::install() {
    // The wrapped handlers copy this shared pointer, which keeps State alive for as long as one of
    // them exists. The plain server pointer is for the two handlers that add a route or read the
    // request log.
    auto state = state_;
    fakebackend::FakeBackend* server = &server_;
    using Route = std::function<Answer(State&, const RecordedRequest&)>;

    // Every product route: 503 during an outage, and the state's lock held while it answers.
    auto route = [this, state](const std::string& method, const std::string& path, Route handler) {
        server_.setHandler(method, path, [state, handler](const RecordedRequest& request) {
            std::lock_guard lock(state->mutex);
            // Tested under the lock, since a control route writes outageUntil. Control routes skip
            // this test, so an outage can be ended while it lasts.
            if (Clock::now() < state->outageUntil) return Answer::error(503, 503, "Service Unavailable");
            return handler(*state, request);
        });
    };
    // An API route of the signed-in member.
    auto memberRoute = [route](const std::string& method, const std::string& path,
                               std::function<Answer(State&, const std::string&, const RecordedRequest&)> handler) {
        route(method, path, [handler](State& s, const RecordedRequest& request) {
            // This runs inside route, so during an outage the 503 comes before the token check.
            // Missing, unknown and suspended credentials get the same 401.
            const auto member = s.authorized(request);
            if (!member) return Answer::error(401, kTokenNotFound, "Unauthorized");
            return handler(s, *member, request);
        });
    };

    // Authentication host.
    route("GET", kAuth + "/authentication-methods", [](State& s, const RecordedRequest& request) {
        const auto organization = request.queryValues("organization");
        if (organization.size() != 1 || organization.front() != s.configuration.organization) {
            return Answer::error(404, kOrganizationNotFound, "Organization not found");
        }
        return Answer::json(R"([{"method":"email_password"}])");
    });
    // One path serves both steps of a sign-in. A correct password for a member with a secret gets
    // 401 with code 1040 and a token in the x-2fa-token header; the client then posts that token
    // as 2fa_token with the code and receives the real tokens.
    route("POST", kAuth + "/tokens", [server](State& s, const RecordedRequest& request) {
        const Json body = bodyOf(request);
        if (const auto secondFactorToken = textMember(body, "2fa_token")) {
            auto pending = s.pendingSecondFactor.find(*secondFactorToken);
            if (pending == s.pendingSecondFactor.end()) {
                return Answer::error(401, kInvalidMultiFactorToken, "Invalid two-factor token");
            }
            const auto* member = s.member(pending->second);
            const auto code = textMember(body, "code");
            const auto now = Clock::now();
            bool valid = false;
            // Accepts the previous, current and next 30-second step, which allows for clocks that
            // differ a little: at second 65 the codes for counters 1, 2 and 3 are valid. A secret
            // that cannot be decoded gives no expected code, so nothing matches.
            for (int step : {-1, 0, 1}) {
                const auto expected = totpCode(member->totpSecret.value_or(""), now + std::chrono::seconds(30 * step));
                if (code && expected && *code == *expected) valid = true;
            }
            if (!valid) return Answer::error(401, kInvalidMultiFactorCode, "Invalid code");
            // Copied because erase destroys the entry it sits in. Erasing makes the second-factor
            // token good for one success; a wrong code returned above and left it usable.
            const std::string memberId = pending->second;
            s.pendingSecondFactor.erase(pending);
            return Answer::json(s.issueTokens(memberId).dump());
        }
        const auto organization = textMember(body, "organization");
        const auto email = textMember(body, "email");
        const auto password = textMember(body, "password");
        if (!organization || !email || !password) {
            return Answer::error(422, kRequestValidationFailed, "organization, email and password are required");
        }
        if (*organization != s.configuration.organization) {
            return Answer::error(404, kOrganizationNotFound, "Organization not found");
        }
        for (const auto& member : s.configuration.members) {
            // A suspended member is passed over like a wrong password, so both end in the same
            // invalid-credentials answer.
            if (member.email != *email || member.password != *password || s.suspended.count(member.identifier)) {
                continue;
            }
            if (member.totpSecret) {
                const std::string token = "demo-2fa-" + randomHex(12);
                s.pendingSecondFactor[token] = member.identifier;
                // The methods of this sign-in; the route lives as long as the backend.
                server->setHandler("GET", kAuth + "/2fa/configuration/" + token, [](const RecordedRequest&) {
                    return Answer::json(R"([{"method":"totp","enabled":true}])");
                });
                return Answer::error(401, kTwoFactorRequired, "Two-factor authentication required")
                    .withHeader("x-2fa-token", token);
            }
            return Answer::json(s.issueTokens(member.identifier).dump());
        }
        return Answer::error(401, kInvalidCredentials, "Invalid credentials");
    });
    route("POST", kAuth + "/tokens/oauth", [](State&, const RecordedRequest&) {
        return Answer::error(400, 1010, "Single sign-on is not set up for this organization");
    });
    route("POST", kApi + "/tokens/renew", [](State& s, const RecordedRequest& request) {
        const auto renew = textMember(bodyOf(request), "renew_token");
        auto it = renew ? s.renewTokens.find(*renew) : s.renewTokens.end();
        if (it == s.renewTokens.end() || s.suspended.count(it->second)) {
            return Answer::error(401, kTokenNotFound, "Unknown renew token");
        }
        const std::string memberId = it->second;
        // A renew token works once: its entry goes and a new pair replaces it. A suspended member
        // was refused before this point, so that token is still there after reactivation.
        s.renewTokens.erase(it);
        return Answer::json(s.issueTokens(memberId).dump());
    });

    // API host.
    memberRoute("GET", kApi + "/users/current", [](State& s, const std::string& id, const RecordedRequest&) {
        const auto* m = s.member(id);
        const auto place = placeOf("office");
        return Answer::json(Json{{"identifier", m->identifier},
                                 {"name", m->name},
                                 {"email", m->email},
                                 {"countryCode", "DE"},
                                 {"location", {{"latitude", place.latitude}, {"longitude", place.longitude}}}}
                                .dump());
    });
    memberRoute("GET", kApi + "/users/current/services", [](State& s, const std::string&, const RecordedRequest&) {
        return Answer::json(Json::array({{{"id", 1},
                                          {"expires_at", backendDate(s.serviceExpiry)},
                                          {"service", {{"id", 5}, {"name", "VPN"}, {"identifier", "vpn"}}}}})
                                .dump());
    });
    memberRoute("GET", kApi + "/users/current/services/credentials",
                [](State& s, const std::string&, const RecordedRequest&) {
                    return Answer::json(Json{{"id", 7},
                                             {"username", s.configuration.vpnUsername},
                                             {"password", s.configuration.vpnPassword}}
                                            .dump());
                });
    memberRoute("GET", kApi + "/users/current/servers/bundles",
                [](State& s, const std::string&, const RecordedRequest&) { return Answer::json(s.catalogue().dump()); });
    memberRoute("GET", kApi + "/users/current/insights", [](State&, const std::string&, const RecordedRequest&) {
        return Answer::json(R"({"ip":"203.0.113.7"})");
    });
    memberRoute("GET", kApi + "/users/current/2fa/configuration", [](State& s, const std::string& id, const RecordedRequest&) {
        const bool totp = s.member(id)->totpSecret.has_value();
        return Answer::json(Json::array({{{"method", "totp"}, {"enabled", totp}}, {{"method", "sms"}, {"enabled", false}}})
                                .dump());
    });
    memberRoute("GET", kApi + "/settings", [](State& s, const std::string&, const RecordedRequest&) {
        return Answer::json(Json::array({{{"identifier", "demo.status_notifications"},
                                          {"value", s.settingFlag},
                                          {"type", "boolean"},
                                          {"group", "general"},
                                          {"description", "Status notifications on the members' devices"}}})
                                .dump());
    });
    memberRoute("GET", kApi + "/dns/wardmode", [](State& s, const std::string&, const RecordedRequest&) {
        Json servers = Json::array();
        for (const auto& address : s.configuration.threatBlocking) servers.push_back({{"ip_address", address}});
        return Answer::json(servers.dump());
    });
    memberRoute("POST", kApi + "/notifications/tokens", [](State& s, const std::string&, const RecordedRequest&) {
        return Answer::json(Json{{"endpoint", s.configuration.brokerEndpoint},
                                 {"username", s.configuration.brokerUsername},
                                 {"password", s.configuration.brokerPassword}}
                                .dump());
    });
    memberRoute("POST", kApi + "/connections", [](State& s, const std::string&, const RecordedRequest& request) {
        // Remembered for applyEvent, which prefers this server when it drops one. A report without
        // server_ip keeps the previous address and is still answered with 201.
        if (const auto address = textMember(bodyOf(request), "server_ip")) s.lastConnectedServer = *address;
        return Answer::json("{}", 201);
    });
    route("POST", kAnalytics + "/events", [](State&, const RecordedRequest&) { return Answer::raw("", 200); });

    // Control routes of the demo's tools.
    auto control = [this, state](const std::string& method, const std::string& path, Route handler) {
        server_.setHandler(method, path, [state, handler](const RecordedRequest& request) {
            std::lock_guard lock(state->mutex);
            if (request.header(kControlHeader) != state->configuration.controlToken) {
                return Answer::error(403, 403, "control token required");
            }
            return handler(*state, request);
        });
    };
    control("POST", "/demo/events", [](State& s, const RecordedRequest& request) {
        const auto type = textMember(bodyOf(request), "type");
        const auto applied = type ? s.applyEvent(*type) : std::nullopt;
        if (!applied) return Answer::error(400, 400, "unknown event type");
        return Answer::json(applied->dump());
    });
    control("POST", "/demo/outage", [](State& s, const RecordedRequest& request) {
        const Json body = bodyOf(request);
        auto seconds = body.find("seconds");
        // The type is tested before the value is read, because get would throw on text; a form
        // body is refused here, as its values are strings. Zero passes and ends a running outage
        // at once; a new call replaces the remaining time rather than adding to it.
        if (seconds == body.end() || !seconds->is_number_integer() || seconds->get<long long>() < 0 ||
            seconds->get<long long>() > 3600) {
            return Answer::error(400, 400, "seconds: 0 to 3600");
        }
        s.outageUntil = Clock::now() + std::chrono::seconds(seconds->get<long long>());
        return Answer::json("{}");
    });
    control("GET", "/demo/requests", [server](State&, const RecordedRequest&) {
        Json list = Json::array();
        for (const auto& r : server->requests()) {
            if (r.path.rfind("/demo/", 0) == 0) continue;
            Json entry = {{"method", r.method}, {"path", r.path}};
            // A connection report's server and protocol (no secret is in it), for the demo check.
            if (r.method == "POST" && r.path.size() >= 12 && r.path.compare(r.path.size() - 12, 12, "/connections") == 0) {
                const Json body = bodyOf(r);
                for (const char* key : {"server_ip", "protocol"})
                    if (const auto value = textMember(body, key)) entry[key] = *value;
            }
            list.push_back(entry);
        }
        return Answer::json(list.dump());
    });
}

}  // namespace orbis::demo
