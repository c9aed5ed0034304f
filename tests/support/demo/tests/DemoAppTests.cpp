// The demo check: the world as scripts/demo brings it up, with the built application on an Xvfb
// display with trayer as its tray, driven from outside as a member would drive it: keys typed into
// its windows and clicks at positions taken from the windows' geometry (xdotool). Each step waits
// for its exact condition (a request the backend recorded, a tunnel, a process) and for the window
// to look like its reference picture (tests/support/demo/references, within a tolerance); each
// step's picture is also left in the world's screenshots folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <QImage>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "CloseWindow.h"
#include "WorldProcesses.h"
#include "backend/DemoBackend.h"
#include "ikev2/CertificateEndpoint.h"
#include "netns/NetworkNamespace.h"
#include "paths/StandardPaths.h"
#include "screenshots/Screenshots.h"
#include "testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using orbis::testsupport::BackgroundProcess;
using orbis::testsupport::CommandResult;
using orbis::testsupport::pollUntil;
using orbis::testsupport::runCommand;

// The file's bytes; empty when it cannot be read.
std::string readFile(const fs::path& file) { return platform::paths::readFile(file).value_or(""); }

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

fs::path referenceFolder() { return fs::path(ORBIS_DEMO_SOURCE_DIR) / "references"; }

bool updatingReferences() {
    const char* update = std::getenv("ORBIS_UPDATE_REFERENCE_IMAGES");
    return update && std::string(update) == "1";
}

// Share of pixels whose channels differ by more than `channel`; 1 when the sizes differ.
double differingShare(const QImage& a, const QImage& b, int channel = 24) {
    if (a.isNull() || b.isNull() || a.size() != b.size()) return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    long differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            if (std::abs(qRed(p[col]) - qRed(q[col])) > channel || std::abs(qGreen(p[col]) - qGreen(q[col])) > channel ||
                std::abs(qBlue(p[col]) - qBlue(q[col])) > channel)
                ++differing;
        }
    }
    return double(differing) / double(x.width() * x.height());
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class DemoApp : public ::testing::Test {
  protected:
    static constexpr screenshots::Tolerance kTolerance{24, 0.01};

    void SetUp() override {
        ORBIS_SKIP_WITHOUT_NETNS();  // the world makes network namespaces
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on an X display (with_xvfb.sh)";
        fs::permissions(directory_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The world signs the application it starts: a copy, so that the build's stays as it is.
        app_ = directory_.path() / "TalvionOrbis";
        fs::copy_file(DEMO_APP_PATH, app_);
        std::vector<std::string> up{DEMO_WORLD_PATH, "up", "--state", state_.string()};
        up.insert(up.end(), {"--app", app_.string()});
        if (tray_) up.push_back("--tray");
        world_ = std::make_unique<BackgroundProcess>(up, directory_.path() / "world.log");
        ASSERT_TRUE(world_->waitForLog("orbis-demo-world: the application runs", 240s)) << world_->log();
        record_ = Json::parse(readFile(state_ / "world.json"));
        appPid_ = record_["application"]["pid"].get<pid_t>();
    }

    void TearDown() override {
        if (world_ && world_->running()) world_->stop(SIGINT, 60s);
        keepLogsOfAFailure();
    }

    // With ORBIS_DEMO_FAILURE_LOGS set to a folder, a failed test leaves the world's log and every
    // log in the world's state folder there (that folder goes with the test), under the test's name.
    void keepLogsOfAFailure() const {
        const char* folder = std::getenv("ORBIS_DEMO_FAILURE_LOGS");
        if (folder == nullptr || *folder == '\0' || !HasFailure()) return;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        const fs::path into = fs::path(folder) / name;
        std::error_code ec;
        fs::create_directories(into, ec);
        fs::copy_file(directory_.path() / "world.log", into / "world.log", fs::copy_options::overwrite_existing, ec);
        for (auto entry = fs::recursive_directory_iterator(state_, fs::directory_options::skip_permission_denied, ec);
             !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
            if (!entry->is_regular_file() || entry->path().extension() != ".log") continue;
            const fs::path to = into / fs::relative(entry->path(), state_);
            fs::create_directories(to.parent_path(), ec);
            fs::copy_file(entry->path(), to, fs::copy_options::overwrite_existing, ec);
        }
    }

    std::string clientNamespace() const { return record_["namespaces"]["client"].get<std::string>(); }

    std::vector<std::string> inClient(std::vector<std::string> argv) const {
        std::vector<std::string> full{"nsenter", "--target", std::to_string(record_["client"]["holder"].get<int>()),
                                      "--mount", "--net", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    // "METHOD PATH" of every request the backend recorded; for a connection report also
    // "PROTOCOL SERVER".
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        orbis::testsupport::inNetworkNamespace(clientNamespace(), [&] {
            httplib::SSLClient client("127.0.0.1", record_["backend"]["port"].get<int>());
            client.set_ca_cert_path(record_["backend"]["caCertificateFile"].get<std::string>().c_str());
            client.enable_server_certificate_verification(true);
            const auto result = client.Get(
                "/demo/requests", httplib::Headers{{"X-Demo-Control", record_["backend"]["controlToken"].get<std::string>()}});
            if (!result || result->status != 200) return;
            for (const auto& r : Json::parse(result->body, nullptr, false)) {
                if (!r.is_object()) continue;
                std::string line = r.value("method", "") + " " + r.value("path", "");
                // A connection report: its protocol and server.
                if (r.contains("protocol")) line += " " + r.value("protocol", "") + " " + r.value("server_ip", "");
                out.push_back(line);
            }
        });
        return out;
    }

    // A POST to one of the backend's control routes; its status.
    int control(const std::string& path, const Json& body) const {
        int status = 0;
        orbis::testsupport::inNetworkNamespace(clientNamespace(), [&] {
            httplib::SSLClient client("127.0.0.1", record_["backend"]["port"].get<int>());
            client.set_ca_cert_path(record_["backend"]["caCertificateFile"].get<std::string>().c_str());
            client.enable_server_certificate_verification(true);
            const auto result =
                client.Post(path, httplib::Headers{{"X-Demo-Control", record_["backend"]["controlToken"].get<std::string>()}},
                            body.dump(), "application/json");
            if (result) status = result->status;
        });
        return status;
    }

    // The status of a GET of one of the backend's product routes, without the member's tokens:
    // 503 during an outage, 401 otherwise.
    int productStatus(const std::string& path) const {
        int status = 0;
        orbis::testsupport::inNetworkNamespace(clientNamespace(), [&] {
            httplib::SSLClient client("127.0.0.1", record_["backend"]["port"].get<int>());
            client.set_ca_cert_path(record_["backend"]["caCertificateFile"].get<std::string>().c_str());
            client.enable_server_certificate_verification(true);
            if (const auto result = client.Get(path)) status = result->status;
        });
        return status;
    }

    bool recorded(const std::string& request) const {
        const auto all = requests();
        return std::find(all.begin(), all.end(), request) != all.end();
    }

    static std::string xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        const CommandResult r = runCommand(argv);
        return r.ok() ? r.output : std::string();
    }

    static Geometry geometryOf(const std::string& id) {
        Geometry g;
        std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}));
        std::string line;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string name = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (name == "X") g.x = value;
            if (name == "Y") g.y = value;
            if (name == "WIDTH") g.width = value;
            if (name == "HEIGHT") g.height = value;
        }
        return g;
    }

    // Every visible window of the application (their class name is its own): its windows, its
    // menus and its tray icon.
    static std::vector<std::pair<std::string, Geometry>> applicationWindows() {
        std::vector<std::pair<std::string, Geometry>> windows;
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--classname", "^TalvionOrbis$"}));
        std::string id;
        while (ids >> id) windows.emplace_back(id, geometryOf(id));
        return windows;
    }

    // The application's visible windows (not its tray icon nor its menus), largest first.
    static std::vector<std::pair<std::string, Geometry>> visibleWindows() {
        std::vector<std::pair<std::string, Geometry>> windows;
        for (auto& [id, g] : applicationWindows())
            if (g.width > 64 && g.height > 64) windows.emplace_back(id, g);
        std::sort(windows.begin(), windows.end(),
                  [](const auto& a, const auto& b) { return a.second.width * a.second.height > b.second.width * b.second.height; });
        return windows;
    }

    // The one application window shown at a time (the tray icon and menus aside), or none.
    static std::pair<std::string, Geometry> shownWindow() {
        for (const auto& [id, g] : visibleWindows())
            if (g.width < 1000) return std::make_pair(id, g);
        return std::make_pair(std::string(), Geometry{});
    }

    // The visible application window of this size (the one at a time that has it), or none.
    static std::pair<std::string, Geometry> windowSized(int width, int height) {
        for (const auto& [id, g] : visibleWindows())
            if (g.width == width && g.height == height) return std::make_pair(id, g);
        return std::make_pair(std::string(), Geometry{});
    }

    QImage grab(const Geometry& g) const {
        const fs::path file = directory_.path() / "grab.png";
        const auto r = runCommand({"import", "-silent", "-window", "root", "-crop",
                                   std::to_string(g.width) + "x" + std::to_string(g.height) + "+" +
                                       std::to_string(g.x) + "+" + std::to_string(g.y),
                                   "+repage", "png:" + file.string()});
        if (!r.ok()) return {};
        return QImage(QString::fromStdString(file.string()));
    }

    // Waits until the area looks like the reference `name` (or, when the references are being
    // written, until it stops changing), keeps the picture in the screenshots folder and compares.
    ::testing::AssertionResult looksLike(const std::string& name, const std::function<Geometry()>& area) {
        const fs::path reference = referenceFolder() / (name + ".png");
        QImage shot;
        if (updatingReferences()) {
            QImage last;
            pollUntil([&] {
                shot = grab(area());
                const bool still = !last.isNull() && differingShare(shot, last, 0) == 0.0;
                last = shot;
                if (!still) std::this_thread::sleep_for(700ms);  // only while rewriting references
                return still;
            }, 60s);
        } else {
            const QImage expected(QString::fromStdString(reference.string()));
            pollUntil([&] {
                shot = grab(area());
                return differingShare(shot, expected, kTolerance.channel) <= kTolerance.pixelFraction;
            }, 60s);
        }
        shot.save(QString::fromStdString((state_ / "screenshots" / (name + ".png")).string()));
        return screenshots::matchesReference(shot, reference, kTolerance);
    }

    static void type(const std::string& text) { xdotool({"type", "--delay", "40", text}); }
    static void key(const std::string& name) { xdotool({"key", name}); }
    static void click(int x, int y, int button = 1) {
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        xdotool({"click", std::to_string(button)});
    }
    static void focus(const std::string& id) { xdotool({"windowfocus", "--sync", id}); }

    static Geometry trayIcon() {
        Geometry icon;
        for (const auto& [id, g] : applicationWindows())
            if (g.width > 0 && g.width <= 64 && g.height <= 64) icon = g;
        return icon;
    }

    static bool popoverShown() {
        const auto windows = visibleWindows();
        return !windows.empty() && windows.front().second.width == 280 && windows.front().second.height == 420;
    }

    // The popover, opened by a click on the tray icon unless it is open already. Without a window
    // manager, the onboarding window's going can take the activation from the application and so
    // close the popover it opened; the member then clicks the icon. A click that meets a popover
    // just opened closes it, so the next round opens it again.
    Geometry showPopover() const {
        pollUntil([&] {
            if (popoverShown()) return true;
            const Geometry icon = trayIcon();
            if (icon.width == 0) return false;
            click(icon.x + icon.width / 2, icon.y + icon.height / 2);
            return pollUntil([] { return popoverShown(); }, 5s);
        }, 60s);
        return popoverShown() ? visibleWindows().front().second : Geometry{};
    }

    // What the application shows and the end of its log, for a failure message.
    std::string describe() const {
        std::ostringstream out;
        out << "windows:";
        for (const auto& [id, g] : applicationWindows())
            out << " " << id << "@" << g.x << "," << g.y << " " << g.width << "x" << g.height;
        out << "\napplication log (end):\n";
        for (const auto& entry : fs::recursive_directory_iterator(state_ / "home")) {
            if (!entry.is_regular_file() || entry.path().extension() != ".log") continue;
            const std::string text = readFile(entry.path());
            out << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
        }
        return out.str();
    }

    // Every log file the application wrote in the demo's home.
    std::string applicationLog() const {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(state_ / "home"))
            if (entry.is_regular_file() && entry.path().extension() == ".log") all += readFile(entry.path());
        return all;
    }

    bool hasInterface(const std::string& prefix) const {
        const auto links = runCommand({"ip", "-n", clientNamespace(), "-o", "link", "show"});
        std::istringstream in(links.output);
        std::string line;
        while (std::getline(in, line)) {
            const auto first = line.find(": ");
            if (first != std::string::npos && line.compare(first + 2, prefix.size(), prefix) == 0) return true;
        }
        return false;
    }

    // The pids of the client's openvpn processes (the copy the helper runs, in the world's bin folder).
    std::vector<pid_t> clientOpenVpnPids() const {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(entry.path() / "exe", ec) == state_ / "bin" / "ovpn")
                pids.push_back(std::atoi(entry.path().filename().c_str()));
        }
        return pids;
    }

    // No secret of the run (passwords, the VPN password, the TOTP secret, access, renew and
    // second-factor tokens, the broker's passwords, the backend's control token)
    // in any file of the demo's home, nor in the world's own logs folder beside it.
    void expectNoSecretInTheHomeOrTheLogs() const {
        std::vector<std::string> secrets{record_["vpn"]["password"].get<std::string>(), std::string("demo-access-"),
                                         std::string("demo-renew-"), std::string("demo-2fa-"),
                                         record_["backend"]["controlToken"].get<std::string>(),
                                         record_["broker"]["memberPassword"].get<std::string>(),
                                         record_["broker"]["backendPassword"].get<std::string>()};
        for (const auto& m : record_["members"]) {
            secrets.push_back(m["password"].get<std::string>());
            if (m.contains("totpSecret")) secrets.push_back(m["totpSecret"].get<std::string>());
        }
        int files = 0;
        for (const auto& folder : {state_ / "home", state_ / "logs"}) {
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file()) continue;
                ++files;
                const std::string bytes = readFile(entry.path());
                for (const auto& secret : secrets)
                    EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path() << " holds a secret";
            }
        }
        EXPECT_GT(files, 0);
    }

    // With trayer as the desktop's tray (the application's main view is the tray icon's popover),
    // or without a tray (the main view is a window).
    bool tray_ = true;
    platform::testing::TemporaryDirectory directory_{"demo-app"};
    fs::path state_ = directory_.path() / "state";
    fs::path app_;
    std::unique_ptr<BackgroundProcess> world_;
    Json record_;
    pid_t appPid_ = -1;
};

// The packets that went out through the client's IPsec device.
long ipsecPacketsSent(const std::string& netns) {
    const auto r = runCommand({"ip", "-n", netns, "-s", "-j", "link", "show", "ipsec0"});
    const Json links = Json::parse(r.output, nullptr, false);
    if (!links.is_array() || links.empty()) return -1;
    return links[0]["stats64"]["tx"]["packets"].get<long>();
}

int pixelsOfColour(const QImage& image, QRgb colour) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int row = 0; row < rgb.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(rgb.constScanLine(row));
        for (int col = 0; col < rgb.width(); ++col) count += (p[col] & 0xffffff) == (colour & 0xffffff) ? 1 : 0;
    }
    return count;
}

TEST_F(DemoApp, APasswordMemberConnectsOverIkeV2ThenOpenVpnTcpWithThreatBlockingAndQuitsWhileConnected) {
    const Json& member = record_["members"][0];
    auto window = [] { return shownWindow().second; };
    auto sized = [](int width, int height) { return windowSized(width, height); };
    auto windowOfSize = [&](int width, int height) {
        pollUntil([&] { return !sized(width, height).first.empty(); }, 60s);
        return sized(width, height).second;
    };
    auto area = [&](int width, int height) { return [&sized, width, height] { return sized(width, height).second; }; };
    auto confirm = [&](const std::string& picture) {
        const Geometry alert = windowOfSize(360, 130);
        if (alert.width == 0) return ::testing::AssertionFailure() << "no confirmation for " << picture << "\n" << describe();
        auto result = looksLike(picture, area(360, 130));
        focus(sized(360, 130).first);
        key("Return");
        return result;
    };

    // The welcome window: the organization, then Return.
    Geometry welcome = windowOfSize(500, 378);
    ASSERT_EQ(welcome.width, 500) << "no welcome window\n" << world_->log();
    EXPECT_TRUE(looksLike("01-welcome", window));
    for (const auto& [id, g] : visibleWindows())
        if (g.width == 500) focus(id);
    type("demo");
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return recorded("GET /auth/v1/authentication-methods"); }, 30s));

    // The member's e-mail and password: a click into the e-mail field, Tab to the password,
    // Return signs in.
    EXPECT_TRUE(looksLike("02-sign-in", window));
    click(welcome.x + 379, welcome.y + 190);
    type(member["email"].get<std::string>());
    key("Tab");
    type(member["password"].get<std::string>());
    EXPECT_TRUE(looksLike("03-credentials", window));
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return recorded("POST /auth/v1/tokens"); }, 30s));

    // No VPN-profile step: the helper is in place, so saving the profile asks for no administrator's
    // password and onboarding ends with it. The popover with the gateways, under the tray icon.
    ASSERT_TRUE(pollUntil([&] { return window().width != 500; }, 60s)) << "the onboarding window stays\n" << describe();
    EXPECT_NE(window().width, 770) << "a VPN-profile step though the helper is in place\n" << describe();
    const Geometry popover = showPopover();
    ASSERT_EQ(popover.height, 420) << "no popover" << "\n" << describe();
    EXPECT_TRUE(recorded("GET /api/v1/users/current/servers/bundles"));
    EXPECT_TRUE(looksLike("05-gateways", window));
    EXPECT_TRUE(looksLike("05-tray-disconnected", [] { return trayIcon(); }));

    // The organization gateway: the keyring is open, so no keychain notice (nothing will prompt);
    // the connection starts at once.
    click(popover.x + 80, popover.y + 130);

    const std::string initiator = "unix://" + record_["ikev2"]["initiatorSocket"].get<std::string>();
    ASSERT_TRUE(pollUntil([&] {
        return runCommand({"swanctl", "--list-sas", "--uri", initiator}).output.find("ESTABLISHED") != std::string::npos;
    }, 60s)) << "no IKE SA\n" << describe();
    const long before = ipsecPacketsSent(clientNamespace());
    EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", record_["ikev2"]["protectedAddress"]})).ok());
    EXPECT_GT(ipsecPacketsSent(clientNamespace()), before) << "the ping did not go through the tunnel";
    // The connection is reported with its protocol and the server (one of the gateway's two) it went to.
    EXPECT_TRUE(pollUntil([&] {
        for (const auto& server : record_["gateways"]["organization"])
            if (recorded("POST /api/v1/connections ikev2-ipsec " + server.get<std::string>())) return true;
        return false;
    }, 30s)) << [&] {
        std::string all;
        for (const auto& r : requests()) all += r + "\n";
        return all + describe();
    }();
    const Geometry connected = showPopover();
    EXPECT_TRUE(looksLike("07-protected", window));
    // "PROTECTED" and its shield in green 3, 191, 85.
    EXPECT_GT(pixelsOfColour(grab(connected), qRgb(3, 191, 85)), 100);
    // The tray icon shows the connected image.
    EXPECT_TRUE(looksLike("07-tray-connected", [] { return trayIcon(); }));

    // Preferences, from the popover's menu.
    click(connected.x + 258, connected.y + 405);
    Geometry actions;
    ASSERT_TRUE(pollUntil([&] {
        for (const auto& [id, g] : applicationWindows())
            if (g.width == 134 && g.height == 66) actions = g;
        return actions.width > 0;
    }, 30s)) << "no menu behind the popover's button\n" << describe();
    click(actions.x + 67, actions.y + 33);
    const Geometry preferences = windowOfSize(560, 420);
    ASSERT_EQ(preferences.width, 560) << "no preferences\n" << describe();
    EXPECT_TRUE(looksLike("08-preferences", area(560, 420)));

    // Threat blocking on the general page, confirmed, while connected over IKEv2: the tunnel comes
    // back with the gateway's threat-blocking identity, and the address behind the gateway answers
    // through it.
    const std::string tunnelOnly = record_["gateways"]["tunnelOnlyAddress"].get<std::string>();
    const std::string identity = record_["gateways"]["threatBlockingIdentity"].get<std::string>();
    click(preferences.x + 143, preferences.y + 128);
    EXPECT_TRUE(confirm("10-threat-blocking-confirmation"));
    ASSERT_TRUE(pollUntil([&] {
        const std::string sas = runCommand({"swanctl", "--list-sas", "--uri", initiator}).output;
        return sas.find("ESTABLISHED") != std::string::npos && sas.find("'" + identity + "'") != std::string::npos;
    }, 60s)) << "no IKE SA with the threat-blocking identity\n"
             << runCommand({"swanctl", "--list-sas", "--uri", initiator}).output << describe();
    {
        const long sent = ipsecPacketsSent(clientNamespace());
        EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", tunnelOnly})).ok());
        EXPECT_GT(ipsecPacketsSent(clientNamespace()), sent) << "the ping did not go through the tunnel";
    }
    EXPECT_EQ(occurrences(applicationLog(), "AUTH_FAILED"), 0u);

    // OpenVPN (TCP) on the VPN-protocol page, confirmed: the tunnel comes back over TCP.
    click(preferences.x + 212, preferences.y + 35);
    click(preferences.x + 27, preferences.y + 279);
    EXPECT_TRUE(confirm("09-protocol-confirmation"));
    std::string tcpServer;
    ASSERT_TRUE(pollUntil([&] {
        for (const auto& server : record_["gateways"]["organization"])
            if (recorded("POST /api/v1/connections openvpn-tcp " + server.get<std::string>())) tcpServer = server;
        return !tcpServer.empty();
    }, 60s)) << "no connection reported over OpenVPN TCP\n" << describe();
    // The TCP servers' networks: 10.9.0.0/24 on the first address, 10.11.0.0/24 on the second.
    std::string tcpGateway = tcpServer == record_["gateways"]["organization"][0] ? "10.9.0.1" : "10.11.0.1";
    EXPECT_TRUE(hasInterface("tun"));
    EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", tcpGateway})).ok());
    EXPECT_TRUE(runCommand({"swanctl", "--list-sas", "--uri", initiator}).output.find("ESTABLISHED") == std::string::npos)
        << "the IKEv2 tunnel stays up";
    // The organization's network goes through the OpenVPN tunnel too.
    EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", tunnelOnly})).ok());

    // Threat blocking stays on: the client's resolver lists its servers, and they answer.
    const fs::path resolvConf = record_["client"]["resolvConf"].get<std::string>();
    const std::string intranet = "intranet.demo.example";
    ASSERT_EQ(record_["gateways"]["names"][intranet], tunnelOnly);
    auto resolves = [&]() -> ::testing::AssertionResult {
        const auto r = runCommand(inClient({"getent", "ahostsv4", intranet}));
        if (r.ok() && r.output.rfind(tunnelOnly + " ", 0) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "getent: " << r.output << "\nroutes:\n"
                                             << runCommand({"ip", "-n", clientNamespace(), "route"}).output;
    };
    EXPECT_TRUE(pollUntil([&] {
        const std::string now = readFile(resolvConf);
        for (const auto& server : record_["gateways"]["threatBlocking"])
            if (now.find("nameserver " + server.get<std::string>() + "\n") == std::string::npos) return false;
        return true;
    }, 60s)) << readFile(resolvConf);
    EXPECT_TRUE(resolves()) << intranet << " through the threat-blocking resolvers\n" << readFile(resolvConf);

    // Threat blocking off again: the tunnel's pushed DNS server (its gateway's tunnel address) is
    // the client's resolver, and it answers.
    click(preferences.x + 35, preferences.y + 35);
    click(preferences.x + 143, preferences.y + 128);
    EXPECT_TRUE(confirm("10-threat-blocking-confirmation"));
    EXPECT_TRUE(pollUntil([&] {
        const std::string now = readFile(resolvConf);
        for (const char* pushed : {"10.9.0.1", "10.11.0.1"}) {
            if (now.find("nameserver " + std::string(pushed) + "\n") != std::string::npos &&
                now.find(record_["gateways"]["threatBlocking"][0].get<std::string>()) == std::string::npos) {
                tcpGateway = pushed;
                return true;
            }
        }
        return false;
    }, 60s)) << readFile(resolvConf);
    EXPECT_TRUE(resolves()) << intranet << " through the pushed resolver\n" << readFile(resolvConf);

    // The broker goes down while connected: the application loses its push connection, the tunnel
    // stays. Started again, the broker sees the application subscribe again, and the event below
    // (published after the restart) reaches it.
    {
        const fs::path brokerLog = record_["broker"]["logFile"].get<std::string>();
        const auto subscribed = occurrences(readFile(brokerLog), "Received SUBSCRIBE");
        const auto disconnects = occurrences(applicationLog(), "[MQTT] didDisconnect");
        ASSERT_GT(subscribed, 0u) << "the application never subscribed\n" << describe();
        ASSERT_EQ(::kill(world_->pid(), SIGUSR1), 0);
        ASSERT_TRUE(world_->waitForLog("orbis-demo-world: the broker is stopped", 30s)) << world_->log();
        EXPECT_TRUE(pollUntil([&] { return occurrences(applicationLog(), "[MQTT] didDisconnect") > disconnects; }, 30s))
            << "the application did not notice the broker's end\n" << describe();
        EXPECT_TRUE(hasInterface("tun"));
        EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", tcpGateway})).ok()) << "the tunnel went with the broker";
        ASSERT_EQ(::kill(world_->pid(), SIGUSR2), 0);
        ASSERT_TRUE(world_->waitForLog("orbis-demo-world: the broker runs again", 30s)) << world_->log();
        // The application's first retry comes within 15 s, the second within 30 s more.
        EXPECT_TRUE(pollUntil([&] { return occurrences(readFile(brokerLog), "Received SUBSCRIBE") > subscribed; }, 90s))
            << "the application did not subscribe again\n" << describe();
    }

    // "talvion_orbis.server.removed" through the broker (the backend drops the server the member
    // last reported): the application moves to the gateway's other server, with one connect: the
    // old tunnel's status and teardown count neither as the new connect nor as an unexpected
    // disconnection (checked once the member has closed the preferences, well after the move).
    std::string removed, now;
    const auto unexpectedBeforeEvent = occurrences(applicationLog(), "[ConnectionHelper] Unexpected disconnection occured");
    const auto connectedBeforeEvent = occurrences(applicationLog(), "[VPN][VPNConnector] Did connect to server: ");
    const auto requestsBeforeEvent = requests().size();
    {
        const auto before = requests();
        for (const auto& r : before)
            if (r.rfind("POST /api/v1/connections ", 0) == 0) removed = r.substr(r.rfind(' ') + 1);
        ASSERT_FALSE(removed.empty());
        const auto published = runCommand({DEMO_WORLD_PATH, "event", "--state", state_.string(), "talvion_orbis.server.removed"});
        ASSERT_TRUE(published.ok()) << published.output;
        EXPECT_TRUE(pollUntil([&] {
            const auto after = requests();
            for (std::size_t i = before.size(); i < after.size(); ++i)
                if (after[i].rfind("POST /api/v1/connections openvpn-tcp ", 0) == 0) now = after[i].substr(after[i].rfind(' ') + 1);
            return !now.empty() && now != removed;
        }, 90s)) << "no reconnect away from " << removed << " (last report: " << now << ")\n" << describe();
        ASSERT_TRUE(pollUntil([&] { return hasInterface("tun"); }, 60s)) << describe();
    }

    // The member closes the preferences (as the window manager's close button does); while they
    // are open, a click on the tray icon brings them to the front instead of the popover.
    {
        const auto [preferencesId, unused] = sized(560, 420);
        ASSERT_FALSE(preferencesId.empty()) << "the preferences went\n" << describe();
        ASSERT_TRUE(orbis::demo::askWindowToClose(preferencesId));
        ASSERT_TRUE(pollUntil([&] { return sized(560, 420).first.empty(); }, 30s)) << "the preferences stay\n" << describe();
    }
    {
        EXPECT_EQ(occurrences(applicationLog(), "[ConnectionHelper] Unexpected disconnection occured"), unexpectedBeforeEvent)
            << describe();
        EXPECT_EQ(occurrences(applicationLog(), "[VPN][VPNConnector] Did connect to server: "), connectedBeforeEvent + 1)
            << describe();
        const auto after = requests();
        std::vector<std::string> connects;
        for (std::size_t i = requestsBeforeEvent; i < after.size(); ++i)
            if (after[i].rfind("POST /api/v1/connections ", 0) == 0) connects.push_back(after[i]);
        EXPECT_EQ(connects, std::vector<std::string>{"POST /api/v1/connections openvpn-tcp " + now});
    }

    // The OpenVPN server of the tunnel is killed. The helper ends the tunnel at openvpn's first
    // reconnect, and the application takes it as an unexpected disconnection: it starts a new run
    // on the gateway, which tries its servers again and again (the dead one is the only one left),
    // resting longer after each pass. The panel follows: the tunnel and the client's openvpn go, the
    // tray icon shows the member unprotected, the popover "CONNECTING" to the gateway.
    {
        const pid_t server = orbis::demo::tcpListener(record_["namespaces"]["server"].get<std::string>(), now, 8443);
        ASSERT_GT(server, 1) << "no openvpn server on " << now << ":8443";
        const auto clients = clientOpenVpnPids();
        ASSERT_EQ(clients.size(), 1u) << "one openvpn for the tunnel";
        const auto reconnects = occurrences(applicationLog(), "[ConnectionHelper] Unexpected disconnection occured");
        ASSERT_EQ(::kill(server, SIGKILL), 0);
        EXPECT_TRUE(pollUntil([&] { return orbis::demo::processEnded(server); }, 30s)) << "the server did not end";
        EXPECT_TRUE(pollUntil([&] { return !hasInterface("tun"); }, 60s)) << "the tunnel stays\n" << describe();
        // Without a tunnel the address behind the gateway does not answer.
        EXPECT_FALSE(runCommand(inClient({"ping", "-c", "1", "-W", "3", tunnelOnly})).ok());
        EXPECT_TRUE(pollUntil([&] {
            const auto running = clientOpenVpnPids();
            return std::find(running.begin(), running.end(), clients.front()) == running.end();
        }, 60s)) << "the tunnel's openvpn stays";
        EXPECT_TRUE(pollUntil([&] {
            return occurrences(applicationLog(), "[ConnectionHelper] Unexpected disconnection occured") > reconnects;
        }, 30s)) << "no new run after the tunnel's end\n" << describe();
        EXPECT_TRUE(looksLike("05-tray-disconnected", [] { return trayIcon(); })) << describe();
        const Geometry down = showPopover();
        ASSERT_EQ(down.height, 420) << "no popover after the server's end\n" << describe();
        EXPECT_TRUE(looksLike("13-reconnecting", window)) << describe();
        EXPECT_EQ(pixelsOfColour(grab(down), qRgb(3, 191, 85)), 0) << "the popover still shows the member protected";
        EXPECT_FALSE(hasInterface("tun"));
    }

    // The run moves on: the world starts the server again, and the run's next pass connects to it
    // (its rests last up to 15 s, then 30 s, then 60 s). The popover turns "PROTECTED" again.
    {
        const auto before = requests().size();
        ASSERT_EQ(::kill(world_->pid(), SIGRTMIN), 0);
        ASSERT_TRUE(world_->waitForLog("orbis-demo-world: the openvpn servers run again (1 started)", 60s)) << world_->log();
        EXPECT_TRUE(pollUntil([&] {
            const auto after = requests();
            for (std::size_t i = before; i < after.size(); ++i)
                if (after[i] == "POST /api/v1/connections openvpn-tcp " + now) return true;
            return false;
        }, 150s)) << "no connection to " << now << " once it runs again\n" << describe();
        ASSERT_TRUE(pollUntil([&] { return hasInterface("tun"); }, 60s)) << describe();
        const std::string gateway = now == record_["gateways"]["organization"][0] ? "10.9.0.1" : "10.11.0.1";
        EXPECT_TRUE(runCommand(inClient({"ping", "-c", "1", "-W", "5", gateway})).ok());
        EXPECT_TRUE(looksLike("07-tray-connected", [] { return trayIcon(); }));
        const Geometry again = showPopover();
        EXPECT_TRUE(looksLike("07-protected", window));
        EXPECT_GT(pixelsOfColour(grab(again), qRgb(3, 191, 85)), 100);
        // Escape closes the popover, as a click elsewhere does.
        key("Escape");
        EXPECT_TRUE(pollUntil([] { return !popoverShown(); }, 30s));
    }

    // Quit from the tray icon's menu while connected: a right click on the icon, "Quit", the
    // confirmation, Yes.
    const Geometry icon = trayIcon();
    ASSERT_GT(icon.width, 0) << "no tray icon";
    click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3);
    Geometry menu;
    ASSERT_TRUE(pollUntil([&] {
        for (const auto& [id, g] : applicationWindows())
            if (g.width > 64 && g.height < 64) menu = g;
        return menu.width > 0;
    }, 30s)) << "no menu on the tray icon\n" << describe();
    click(menu.x + menu.width / 2, menu.y + menu.height / 2);
    const Geometry confirmation = windowOfSize(373, 147);
    ASSERT_EQ(confirmation.width, 373) << "no quit confirmation" << "\n" << describe();
    EXPECT_TRUE(looksLike("11-quit-confirmation", area(373, 147)));
    focus(sized(373, 147).first);
    key("Return");

    // The application disconnects and ends; the world ends with it.
    ASSERT_TRUE(world_->waitForExit(120s)) << world_->log();
    EXPECT_EQ(world_->exitCode(), 0);
    const std::string log = world_->log();
    EXPECT_NE(log.find("the application ended (0)"), std::string::npos) << log;
    EXPECT_NE(log.find("the client resolv.conf is back to its first bytes"), std::string::npos) << log;
    const std::string appLog = applicationLog();
    EXPECT_NE(appLog.find("[VPN][IkeTunnelKit] Did disconnect"), std::string::npos);
    EXPECT_NE(appLog.find("[AppDelegate] Application will terminate"), std::string::npos);
    // Nothing of the world is left: no namespace, no process of its programs.
    const auto namespaces = runCommand({"ip", "netns", "list"}).output;
    EXPECT_EQ(namespaces.find(clientNamespace()), std::string::npos);
    EXPECT_EQ(namespaces.find(record_["namespaces"]["server"].get<std::string>()), std::string::npos);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (ec) continue;
        EXPECT_NE(exe.string().rfind(state_.string(), 0), 0u) << exe << " still runs";
        EXPECT_NE(exe, app_) << "the application still runs";
    }
    expectNoSecretInTheHomeOrTheLogs();
}

TEST_F(DemoApp, TheTotpMemberSignsInWithACodeFromThePrintedSecret) {
    const Json& member = record_["members"][1];
    ASSERT_TRUE(member.contains("totpSecret"));
    auto window = [] { return shownWindow(); };

    // The welcome window, the organization, then the member's e-mail and password.
    ASSERT_TRUE(pollUntil([&] { return window().second.width == 500 && window().second.height == 378; }, 60s))
        << "no welcome window\n" << world_->log();
    const auto [welcomeId, welcome] = window();
    focus(welcomeId);
    type("demo");
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return recorded("GET /auth/v1/authentication-methods"); }, 30s));
    ASSERT_TRUE(pollUntil([&] { return window().second.width == 500; }, 30s));
    // The sign-in form replaces the organization step in the same window.
    ASSERT_TRUE(looksLike("02-sign-in", [&] { return window().second; }));
    click(welcome.x + 379, welcome.y + 190);
    type(member["email"].get<std::string>());
    key("Tab");
    type(member["password"].get<std::string>());
    key("Return");

    // The backend demands the second factor; the application asks for the member's methods and
    // shows the code input.
    auto secondFactorAsked = [&] {
        for (const auto& r : requests())
            if (r.rfind("GET /auth/v1/2fa/configuration/", 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(pollUntil(secondFactorAsked, 30s)) << describe();
    EXPECT_TRUE(looksLike("12-totp-code", [&] { return window().second; })) << describe();

    // The code an authenticator app shows for the printed secret; six digits submit themselves.
    const auto code = orbis::demo::totpCode(member["totpSecret"].get<std::string>(), std::chrono::system_clock::now());
    ASSERT_TRUE(code.has_value());
    // A click into the first box, as a member would; the digits then fill the boxes in turn.
    focus(window().first);
    click(welcome.x + 150, welcome.y + 215);
    type(*code);

    // Signed in: the member's routes answer (they need the tokens the code earned), and with the
    // helper in place the profile is saved without a VPN-profile step: onboarding ends.
    ASSERT_TRUE(pollUntil([&] { return recorded("GET /api/v1/users/current"); }, 60s)) << describe();
    ASSERT_TRUE(pollUntil([&] { return window().second.width != 500; }, 60s))
        << "the onboarding window stays after the code\n" << describe();
    EXPECT_NE(window().second.width, 770) << "a VPN-profile step though the helper is in place\n" << describe();
    const auto all = requests();
    EXPECT_EQ(std::count(all.begin(), all.end(), std::string("POST /auth/v1/tokens")), 2)
        << "one sign-in answered with the second-factor demand, one with the code";

    // The popover with the gateways.
    ASSERT_EQ(showPopover().height, 420) << "no popover\n" << describe();
    EXPECT_TRUE(looksLike("05-gateways", [&] { return window().second; }));

    // The backend answers 503 for a minute and then again as before, by itself. A servers event
    // sends the application to it for the gateways at the outage's start and again near its end:
    // both requests are refused and the popover keeps the gateways it has. Once the minute is
    // over, a third event's request is answered and the gateways are still there.
    const std::string bundles = "GET /api/v1/users/current/servers/bundles";
    const auto asked = [&] {
        const auto now = requests();
        return std::count(now.begin(), now.end(), bundles);
    };
    const auto refused = [&] { return occurrences(applicationLog(), "[Exception] Error code: 503 |"); };
    const auto askForTheGateways = [&](bool refusal) {
        const auto askedBefore = asked();
        const auto refusedBefore = refused();
        const auto published =
            runCommand({DEMO_WORLD_PATH, "event", "--state", state_.string(), "talvion_orbis.server.created"});
        ASSERT_TRUE(published.ok()) << published.output;
        EXPECT_TRUE(pollUntil([&] { return asked() > askedBefore; }, 60s)) << "no request for the gateways\n" << describe();
        if (refusal) {
            EXPECT_TRUE(pollUntil([&] { return refused() > refusedBefore; }, 60s))
                << "the 503 did not reach the application\n" << describe();
        }
        EXPECT_TRUE(looksLike("05-gateways", [&] { return window().second; })) << "the gateways went";
    };
    const std::string memberRoute = "/api/v1/users/current";
    const auto outageStart = std::chrono::steady_clock::now();
    ASSERT_EQ(control("/demo/outage", Json{{"seconds", 60}}), 200);
    askForTheGateways(true);
    ASSERT_TRUE(pollUntil([&] { return std::chrono::steady_clock::now() >= outageStart + 45s; }, 60s));
    EXPECT_EQ(productStatus(memberRoute), 503) << "the outage ended before its minute";
    askForTheGateways(true);
    EXPECT_TRUE(pollUntil([&] { return productStatus(memberRoute) != 503; }, 60s)) << "the outage did not end";
    EXPECT_GE(std::chrono::steady_clock::now(), outageStart + 60s) << "the outage ended before its minute";
    askForTheGateways(false);

    world_->stop(SIGINT, 60s);
    EXPECT_EQ(world_->exitCode(), 0) << world_->log();
    expectNoSecretInTheHomeOrTheLogs();
}

// The walk of a member who uses no mouse, with a tray (trayer) and without one. The application gets
// nothing but key events (xdotool key and type go to the window that has the keyboard focus, which
// the application's windows take themselves: the display has no window manager to give it), and
// the member's launcher, which starts the application again as its desktop entry does. That is how
// a keyboard user reaches the main view on a Linux desktop, with a tray or without: a second start
// shows the running copy's popover or window, and never hides it.
class DemoAppKeyboard : public DemoApp, public ::testing::WithParamInterface<bool> {
  protected:
    DemoAppKeyboard() { tray_ = GetParam(); }

    // The application started again in the member's session, as a launcher starts it: it finds the
    // running copy and asks it to show its main view, then ends.
    CommandResult startAgain() const {
        const std::string holder = std::to_string(record_["client"]["holder"].get<int>());
        std::vector<std::string> argv{"nsenter", "--target", holder, "--mount", "--net", "--", "env"};
        for (const auto& entry : record_["environment"]) argv.push_back(entry.get<std::string>());
        argv.push_back("DISPLAY=" + record_["display"].get<std::string>());
        if (record_.contains("xauthority"))
            argv.push_back("XAUTHORITY=" + record_["xauthority"].get<std::string>());
        argv.push_back("QT_QPA_PLATFORM=xcb");
        argv.push_back(app_.string());
        return runCommand(argv, {}, 60s);
    }

    // The X window that has the keyboard focus (decimal, as xdotool prints ids).
    static std::string focusedWindow() {
        std::string id = xdotool({"getwindowfocus"});
        while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
        return id;
    }
};

TEST_P(DemoAppKeyboard, TheTotpMemberSignsInConnectsAndSwitchesPreferenceTabsWithTheKeyboardAlone) {
    const Json& member = record_["members"][1];
    ASSERT_TRUE(member.contains("totpSecret"));
    auto window = [] { return shownWindow(); };
    auto area = [&] { return window().second; };
    auto sized = [](int width, int height) { return windowSized(width, height); };

    // The welcome window has the keyboard, in its organization field: the organization, Return.
    ASSERT_TRUE(pollUntil([&] { return window().second.width == 500 && window().second.height == 378; }, 60s))
        << "no welcome window\n"
        << world_->log();
    ASSERT_TRUE(pollUntil([&] { return focusedWindow() == window().first; }, 30s))
        << "the welcome window does not have the keyboard (" << focusedWindow() << ")\n"
        << describe();
    type(record_["organization"].get<std::string>());
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return recorded("GET /auth/v1/authentication-methods"); }, 30s))
        << describe();

    // The organization signs in with e-mail and password only: the form comes at once, the e-mail
    // field first, Tab to the password, Return signs in.
    ASSERT_TRUE(looksLike("02-sign-in", area)) << describe();
    type(member["email"].get<std::string>());
    key("Tab");
    type(member["password"].get<std::string>());
    key("Return");

    // The second factor: the code's first box has the keyboard; six digits submit themselves.
    ASSERT_TRUE(pollUntil(
        [&] {
            for (const auto& r : requests())
                if (r.rfind("GET /auth/v1/2fa/configuration/", 0) == 0) return true;
            return false;
        },
        30s))
        << "no second factor asked\n"
        << describe();
    EXPECT_TRUE(looksLike("12-totp-code", area)) << describe();
    const auto code =
        orbis::demo::totpCode(member["totpSecret"].get<std::string>(), std::chrono::system_clock::now());
    ASSERT_TRUE(code.has_value());
    type(*code);
    ASSERT_TRUE(pollUntil([&] { return recorded("GET /api/v1/users/current"); }, 60s))
        << "the code was not taken\n"
        << describe();
    ASSERT_TRUE(pollUntil([&] { return window().second.width != 500; }, 60s))
        << "the onboarding window stays after the code\n"
        << describe();

    // The member opens the main view from the launcher: the popover under the tray icon, or the
    // main window. Open already or not, it is shown, with the keyboard in the gateway list.
    {
        const auto again = startAgain();
        ASSERT_TRUE(again.ok()) << again.output;
        ASSERT_TRUE(pollUntil([] { return popoverShown(); }, 30s)) << "no main view after a second start\n"
                                                                   << describe();
        std::this_thread::sleep_for(1s);  // shown, and not closed again at once
        ASSERT_TRUE(popoverShown()) << "the main view closed again\n" << describe();
        EXPECT_NE(applicationLog().find(
                      "[AppDelegate] Another copy is running; asked it to show its main window: answered"),
                  std::string::npos)
            << describe();
        EXPECT_EQ(focusedWindow(), visibleWindows().front().first)
            << "the main view does not have the keyboard";
        EXPECT_TRUE(looksLike("05-gateways", area)) << describe();
    }

    // The first gateway of the list (the organization's), Return: the IKEv2 tunnel comes up.
    key("Home");
    key("Return");
    const std::string initiator = "unix://" + record_["ikev2"]["initiatorSocket"].get<std::string>();
    ASSERT_TRUE(pollUntil(
        [&] {
            return runCommand({"swanctl", "--list-sas", "--uri", initiator}).output.find("ESTABLISHED") !=
                   std::string::npos;
        },
        60s))
        << "no IKE SA\n"
        << describe();
    const long before = ipsecPacketsSent(clientNamespace());
    EXPECT_TRUE(
        runCommand(inClient({"ping", "-c", "1", "-W", "5", record_["ikev2"]["protectedAddress"]})).ok());
    EXPECT_GT(ipsecPacketsSent(clientNamespace()), before) << "the ping did not go through the tunnel";
    EXPECT_TRUE(pollUntil(
        [&] {
            for (const auto& server : record_["gateways"]["organization"])
                if (recorded("POST /api/v1/connections ikev2-ipsec " + server.get<std::string>()))
                    return true;
            return false;
        },
        30s))
        << describe();

    // The preferences from the main view's "…" menu: Tab past the help button to "…", Space opens
    // its menu, the second item (About, Preferences, Quit) with the arrows, Return.
    ASSERT_TRUE(popoverShown()) << "the main view went while connecting\n" << describe();
    // "PROTECTED", and the ring of the keyboard's gateway.
    EXPECT_TRUE(looksLike("07-protected-keyboard", area)) << describe();
    key("Tab");
    key("Tab");
    key("space");
    ASSERT_TRUE(pollUntil(
        [&] {
            for (const auto& [id, g] : applicationWindows())
                if (g.width == 134 && g.height == 66) return true;
            return false;
        },
        30s))
        << "no menu behind \"…\"\n"
        << describe();
    key("Down");
    key("Down");
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return !sized(560, 420).first.empty(); }, 30s)) << "no preferences\n"
                                                                                << describe();
    const std::string preferences = sized(560, 420).first;
    EXPECT_TRUE(pollUntil([&] { return focusedWindow() == preferences; }, 30s))
        << "the preferences window does not have the keyboard (" << focusedWindow() << ")";
    const auto preferencesArea = [&] { return sized(560, 420).second; };
    EXPECT_TRUE(looksLike("08-preferences", preferencesArea)) << describe();

    // Ctrl+Tab: the next tab, auto-connect; Ctrl+Shift+Tab back to the general one.
    key("ctrl+Tab");
    EXPECT_TRUE(looksLike("14-preferences-auto-connect", preferencesArea)) << describe();
    key("ctrl+shift+Tab");
    EXPECT_TRUE(looksLike("08-preferences", preferencesArea)) << describe();

    world_->stop(SIGINT, 60s);
    EXPECT_EQ(world_->exitCode(), 0) << world_->log();
    expectNoSecretInTheHomeOrTheLogs();
}

INSTANTIATE_TEST_SUITE_P(TrayAndWindow, DemoAppKeyboard, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WithATray" : "WithoutATray");
                         });

}  // namespace
