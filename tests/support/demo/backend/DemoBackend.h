#pragma once

// The demo's backend: the fake backend with a whole organization behind it. Every route the
// application calls answers from one data set (the organization "demo", its members, gateways,
// services, VPN credentials, settings, threat-blocking servers and the push opt-in), and events
// change that data as the real backend would before it publishes them.
//
// Hosts: "<base>/auth", "<base>/api" and "<base>/analytics" (each followed by "/v1" by the
// application). Control routes for the demo's own tools live under "/demo/" and need the header
// "X-Demo-Control" with the control token of the configuration:
//   POST /demo/events   {"type": "<event type>"}  changes the data; answers
//                       {"topic": ..., "message_id": ..., "target_uid": ...} or 400 for an unknown type
//   POST /demo/outage   {"seconds": N}            every other route answers 503 for N seconds
//   GET  /demo/requests                          [{"method": ..., "path": ...}, ...] in arrival order
//                                                (never bodies: they carry passwords)

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakebackend/FakeBackend.h"

namespace orbis::demo {

// `bytes` random bytes as lowercase hexadecimal (for the run's passwords and tokens).
std::string randomHex(std::size_t bytes);

// What the world hands the backend (a JSON file, mode 0600):
//   {"organization": "demo",
//    "members": [{"identifier", "email", "password", "name", "totpSecret" (base32, optional)}],
//    "vpn": {"username", "password"},
//    "organizationServers": ["<address>", "<address>"],
//    "countryServers": {"de": "<address>", "nl": "<address>"},
//    "threatBlocking": ["<address>", ...],
//    "broker": {"endpoint": "ssl://127.0.0.1:<port>", "username", "password"},
//    "controlToken": "<random text>"}
struct DemoConfiguration {
    struct Member {
        std::string identifier, email, password, name;
        std::optional<std::string> totpSecret;
    };
    std::string organization;
    std::vector<Member> members;
    std::string vpnUsername, vpnPassword;
    std::vector<std::string> organizationServers;
    std::vector<std::pair<std::string, std::string>> countryServers;  // country code, address
    std::vector<std::string> threatBlocking;
    std::string brokerEndpoint, brokerUsername, brokerPassword;
    std::string controlToken;

    // Throws std::runtime_error naming the first missing or mistyped member.
    static DemoConfiguration fromJson(const nlohmann::json& json);
};

// The push topic of an event type ("talvion_orbis.server.removed" → "server_events"); none for a
// type the application does not know.
std::optional<std::string> topicOfEvent(const std::string& type);
// Every event type topicOfEvent() knows, sorted.
const std::vector<std::string>& knownEventTypes();

// The current one-time code of a base32 TOTP secret (SHA-1, 6 digits, 30 s) at `time`; none for a
// secret that is not base32.
std::optional<std::string> totpCode(const std::string& base32Secret, std::chrono::system_clock::time_point time);

class DemoBackend {
  public:
    explicit DemoBackend(DemoConfiguration configuration);
    ~DemoBackend();
    DemoBackend(const DemoBackend&) = delete;
    DemoBackend& operator=(const DemoBackend&) = delete;

    fakebackend::FakeBackend& server() { return server_; }

  private:
    struct State;
    void install();

    fakebackend::FakeBackend server_;
    std::shared_ptr<State> state_;
};

}  // namespace orbis::demo
