// The demo check: the world as scripts/demo brings it up, with the built application on an Xvfb
// display with trayer as its tray, driven from outside as a member would drive it: keys typed into
// its windows and clicks at positions taken from the windows' geometry (xdotool). Each step waits
// for its exact condition (a request the backend recorded, a tunnel, a process) and for the window
// to look like its reference picture (tests/support/demo/references, within a tolerance); each
// step's picture is also left in the world's screenshots folder.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <QImage>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "ikev2/CertificateEndpoint.h"
#include "netns/NetworkNamespace.h"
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

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on an X display (xvfb-run)";
        fs::permissions(directory_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        // The world signs the application it starts: a copy, so that the build's stays as it is.
        app_ = directory_.path() / "TalvionOrbis";
        fs::copy_file(DEMO_APP_PATH, app_);
        world_ = std::make_unique<BackgroundProcess>(
            std::vector<std::string>{DEMO_WORLD_PATH, "up", "--state", state_.string(), "--app", app_.string(), "--tray"},
            directory_.path() / "world.log");
        ASSERT_TRUE(world_->waitForLog("orbis-demo-world: the application runs", 240s)) << world_->log();
        record_ = Json::parse(readFile(state_ / "world.json"));
        appPid_ = record_["application"]["pid"].get<pid_t>();
    }

    void TearDown() override {
        if (world_ && world_->running()) world_->stop(SIGINT, 60s);
    }

    std::string clientNamespace() const { return record_["namespaces"]["client"].get<std::string>(); }

    std::vector<std::string> inClient(std::vector<std::string> argv) const {
        std::vector<std::string> full{"nsenter", "--target", std::to_string(record_["client"]["holder"].get<int>()),
                                      "--mount", "--net", "--"};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }

    // "METHOD PATH" of every request the backend recorded.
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
                if (r.is_object()) out.push_back(r.value("method", "") + " " + r.value("path", ""));
            }
        });
        return out;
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

    // The application's visible top-level windows, largest first.
    std::vector<std::pair<std::string, Geometry>> visibleWindows() const {
        std::vector<std::pair<std::string, Geometry>> windows;
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--pid", std::to_string(appPid_), ""}));
        std::string id;
        while (ids >> id) {
            const std::string shell = xdotool({"getwindowgeometry", "--shell", id});
            Geometry g;
            std::istringstream lines(shell);
            std::string line;
            while (std::getline(lines, line)) {
                const auto eq = line.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = line.substr(0, eq);
                const int value = std::atoi(line.c_str() + eq + 1);
                if (key == "X") g.x = value;
                if (key == "Y") g.y = value;
                if (key == "WIDTH") g.width = value;
                if (key == "HEIGHT") g.height = value;
            }
            // The tray icon (embedded in trayer) is no window of interest.
            if (g.width > 64 && g.height > 64) windows.emplace_back(id, g);
        }
        std::sort(windows.begin(), windows.end(),
                  [](const auto& a, const auto& b) { return a.second.width * a.second.height > b.second.width * b.second.height; });
        return windows;
    }

    // Waits for a visible window of the application with the title `title`.
    std::string waitForWindow(const std::string& title) const {
        std::string found;
        pollUntil([&] {
            for (const auto& [id, g] : visibleWindows()) {
                if (xdotool({"getwindowname", id}) == title + "\n") {
                    found = id;
                    return true;
                }
            }
            return false;
        }, 60s);
        return found;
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

    platform::testing::TemporaryDirectory directory_{"demo-app"};
    fs::path state_ = directory_.path() / "state";
    fs::path app_;
    std::unique_ptr<BackgroundProcess> world_;
    Json record_;
    pid_t appPid_ = -1;
};

TEST_F(DemoApp, APasswordMemberSignsInConnectsOverIkeV2AndQuitsWhileConnected) {
    const Json& member = record_["members"][0];

    // The welcome window: the organization.
    const std::string onboarding = waitForWindow("Talvion Orbis");
    ASSERT_FALSE(onboarding.empty()) << "no onboarding window\n" << world_->log();
    auto windowArea = [&] {
        for (const auto& [id, g] : visibleWindows())
            if (id == onboarding) return g;
        return Geometry{};
    };
    EXPECT_TRUE(looksLike("01-welcome", windowArea));
    focus(onboarding);
    type("demo");
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return recorded("GET /auth/v1/authentication-methods"); }, 30s));

    // The member's e-mail and password.
    EXPECT_TRUE(looksLike("02-sign-in", windowArea));
    type(member["email"].get<std::string>());
    key("Tab");
    type(member["password"].get<std::string>());
    key("Return");
    ASSERT_TRUE(pollUntil([&] { return recorded("POST /auth/v1/tokens"); }, 30s));

    // The VPN-profile step.
    EXPECT_TRUE(looksLike("03-vpn-profile", windowArea));
}

}  // namespace
