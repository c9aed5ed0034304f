/*
 * Assembles the backend addresses and certificate paths in layers: compiled-in defaults, then the
 * settings file, then environment variables. Each accepted value overwrites the one before it, so
 * the order of the steps is what gives the precedence. Small tables tie the file keys and variable
 * names to fields through member pointers, and both layers walk the same tables. A refused value
 * is logged and recorded in the result, and loading carries on with the rest.
 */
#include "Shared/API/BackendHosts.h"

#include <cstdlib>

#include <QUrl>

#include <nlohmann/json.hpp>

#include "Logger/AppLogger.h"
#include "paths/StandardPaths.h"

// POSIX leaves this declaration to the program. It has to stay at global scope, since inside the
// namespace it would name another variable.
extern char** environ;

namespace orbis {
namespace {

// One backend host as both sources spell it. The member pointer is applied to either the
// production or the testing hosts, so one row serves both environments.
struct Role {
    const char* key;       // settings file member
    const char* variable;  // environment variable part
    std::string EnvironmentHosts::*field;
};
const Role kRoles[] = {
    {"auth", "AUTH", &EnvironmentHosts::auth},
    {"api", "API", &EnvironmentHosts::api},
    {"analytics", "ANALYTICS", &EnvironmentHosts::analytics},
    {"controlPanel", "CONTROL_PANEL", &EnvironmentHosts::controlPanel},
};

// The spelling of an environment in the file and in variable names, with the value that setHost
// uses to pick its target.
struct EnvironmentName {
    const char* key;
    const char* variable;
    Environment environment;
};
const EnvironmentName kEnvironments[] = {{"prod", "PROD", Environment::prod},
                                         {"test", "TEST", Environment::test}};

constexpr const char* kSupportKey = "support";
constexpr const char* kSupportVariable = "ORBIS_SUPPORT_HOST";
constexpr const char* kSettingsFileVariable = "ORBIS_BACKEND_CONFIG";

// Collects the variables that start with "ORBIS_". Splitting at the first "=" keeps later ones in
// the value: "ORBIS_X=a=b" gives "ORBIS_X" and "a=b". If a name occurs twice, emplace keeps the
// first.
std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq != std::string::npos && text.rfind("ORBIS_", 0) == 0)
            out.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return out;
}

}  // namespace

BackendHosts::BackendHosts(EnvironmentHosts prod, EnvironmentHosts test,
                           std::optional<std::string> caCertificatesFile)
    : prod_(std::move(prod)), test_(std::move(test)), caCertificatesFile_(std::move(caCertificatesFile)) {}

// A class member because the rows point at private fields. The array length is fixed in the
// header, so a new row needs a larger count there; with too few rows the rest would have null
// keys, which load() must not compare.
const BackendHosts::FileSettingTable& BackendHosts::fileSettings() {
    static const FileSettingTable table = {{
        {"caCertificatesFile", "ORBIS_BACKEND_CA_FILE", &BackendHosts::caCertificatesFile_},
        {"mqttCertificateFile", "ORBIS_MQTT_CERTIFICATE_FILE", &BackendHosts::mqttCertificateFile_},
        {"openvpnCaFile", "ORBIS_OPENVPN_CA_FILE", &BackendHosts::openVPNCaFile_},
        {"openvpnTlsAuthKeyFile", "ORBIS_OPENVPN_TLS_AUTH_KEY_FILE", &BackendHosts::openVPNTlsAuthKeyFile_},
        {"ikev2RootCaFile", "ORBIS_IKEV2_CA_FILE", &BackendHosts::ikev2RootCaFile_},
    }};
    return table;
}

BackendHosts BackendHosts::builtIn() {
    // The initializers follow the field order of EnvironmentHosts: auth, api, analytics,
    // controlPanel. These values do not pass through validatedHost, so the build has to supply
    // them without a trailing "/".
    BackendHosts hosts(
        {ORBIS_PROD_AUTH_HOST, ORBIS_PROD_API_HOST, ORBIS_PROD_ANALYTICS_HOST, ORBIS_PROD_CONTROL_PANEL_HOST},
        {ORBIS_TEST_AUTH_HOST, ORBIS_TEST_API_HOST, ORBIS_TEST_ANALYTICS_HOST,
         ORBIS_TEST_CONTROL_PANEL_HOST});
    hosts.support_ = ORBIS_SUPPORT_HOST;
    return hosts;
}

const EnvironmentHosts& BackendHosts::hosts(Environment environment) const {
    // Anything other than test selects production.
    return environment == Environment::test ? test_ : prod_;
}

std::optional<std::string> BackendHosts::validatedHost(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    // Strict mode refuses malformed text instead of repairing it. A port and a path prefix are
    // allowed, because nothing here tests for them.
    if (!url.isValid() || url.scheme() != "https" || url.host().isEmpty() || !url.userInfo().isEmpty() ||
        url.hasQuery() || url.hasFragment()) {
        return std::nullopt;
    }
    std::string out = text;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

BackendHosts BackendHosts::load() {
    auto environment = processEnvironment();
    std::optional<std::filesystem::path> file;
    // A variable that is set but empty counts as unset and leads to the default path.
    if (auto it = environment.find(kSettingsFileVariable); it != environment.end() && !it->second.empty()) {
        file = it->second;
    } else {
        file = platform::paths::configDirectory() / "com.talvion.macos.orbis" / "backend.json";
    }
    return load(file, environment);
}

BackendHosts BackendHosts::load(const std::optional<std::filesystem::path>& settingsFile,
                                const std::map<std::string, std::string>& environment) {
    BackendHosts result = builtIn();
    const auto& kFileSettings = fileSettings();
    // Logs first, because the text is then moved into the result.
    auto problem = [&](std::string text) {
        LOG_ERROR("[BackendHosts] " + text);
        result.problems_.push_back(std::move(text));
    };
    // Shared by the file and environment layers; `source` tells the reader of the message which of
    // them held the bad value. On refusal it returns before touching the target, so the earlier
    // layer's host survives.
    auto setHost = [&](Environment env, const Role& role, const std::string& value,
                       const std::string& source) {
        auto host = validatedHost(value);
        if (!host) {
            problem(source + ": not an https address: \"" + value + "\"");
            return;
        }
        EnvironmentHosts& target = env == Environment::test ? result.test_ : result.prod_;
        target.*role.field = *host;
    };

    if (settingsFile) {
        std::error_code ec;
        // The error_code overload does not throw, so a path that cannot be examined is treated
        // like a missing file.
        if (std::filesystem::exists(*settingsFile, ec)) {
            auto bytes = platform::paths::readFile(*settingsFile);
            // Parsing with exceptions off yields a discarded value for malformed text, and an
            // unreadable file yields a null one. Neither is an object, so both end in the same
            // refusal below.
            auto json = bytes ? nlohmann::json::parse(*bytes, nullptr, false) : nlohmann::json();
            const std::string source = settingsFile->string();
            if (!json.is_object()) {
                problem(source + ": not a JSON object; ignored");
            } else {
                for (const auto& [key, value] : json.items()) {
                    // Keys are tried as a file setting, then as the support address, then as an
                    // environment. Each match ends in `continue`, so what reaches the last test is
                    // either an environment or unknown.
                    const FileSetting* fileSetting = nullptr;
                    for (const auto& f : kFileSettings) {
                        if (key == f.key) fileSetting = &f;
                    }
                    if (fileSetting != nullptr) {
                        // An empty path is reported here, whereas an empty path variable is passed
                        // over silently further down.
                        if (value.is_string() && !value.get<std::string>().empty()) {
                            result.*(fileSetting->field) = value.get<std::string>();
                        } else {
                            problem(source + ": \"" + key + "\" must be a file path");
                        }
                        continue;
                    }
                    if (key == kSupportKey) {
                        auto host =
                            value.is_string() ? validatedHost(value.get<std::string>()) : std::nullopt;
                        if (host) {
                            result.support_ = *host;
                        } else {
                            // dump() can print a value of any JSON type, so a number or list given
                            // as the address also shows up in the message.
                            problem(source + " " + key + ": not an https address: " + value.dump());
                        }
                        continue;
                    }
                    const EnvironmentName* env = nullptr;
                    for (const auto& e : kEnvironments) {
                        if (key == e.key) env = &e;
                    }
                    if (env == nullptr || !value.is_object()) {
                        problem(source + ": unknown or malformed member \"" + key + "\"");
                        continue;
                    }
                    // Roles are judged one by one, so a bad entry does not discard its neighbours
                    // in the same environment.
                    for (const auto& [roleKey, roleValue] : value.items()) {
                        const Role* role = nullptr;
                        for (const auto& r : kRoles) {
                            if (roleKey == r.key) role = &r;
                        }
                        if (role == nullptr || !roleValue.is_string()) {
                            problem(source + ": unknown or malformed member \"" + key + "." + roleKey + "\"");
                            continue;
                        }
                        setHost(env->environment, *role, roleValue.get<std::string>(),
                                source + " " + key + "." + roleKey);
                    }
                }
            }
        }
    }

    for (const auto& env : kEnvironments) {
        for (const auto& role : kRoles) {
            // For example "TEST" and "CONTROL_PANEL" give "ORBIS_TEST_CONTROL_PANEL_HOST". A
            // variable that exists but is empty fails validation, so it is reported and does not
            // clear the host.
            const std::string name = std::string("ORBIS_") + env.variable + "_" + role.variable + "_HOST";
            if (auto it = environment.find(name); it != environment.end()) {
                setHost(env.environment, role, it->second, name);
            }
        }
    }
    if (auto it = environment.find(kSupportVariable); it != environment.end()) {
        if (auto host = validatedHost(it->second)) {
            result.support_ = *host;
        } else {
            problem(std::string(kSupportVariable) + ": not an https address: \"" + it->second + "\"");
        }
    }
    // Paths are stored as given; whether the file exists or can be read is not checked here.
    for (const auto& f : kFileSettings) {
        if (auto it = environment.find(f.variable); it != environment.end() && !it->second.empty()) {
            result.*(f.field) = it->second;
        }
    }
    return result;
}

}  // namespace orbis
