// The assembled application: time from process start to the popover on screen, beside a bare
// QApplication that shows one popup (goal: under 300 ms, and the ratio reported); and the
// application idle in each state a member leaves it in (signed out on the welcome window; signed
// in and disconnected; connected with the popover closed; connected with it open): resident memory
// (goal: under 60 MB), timer events per second, and context switches per second of all the
// process's threads (goal: at most 5, a caret's blink). Each sample is a child process of this
// program (the factories' members are made once per process), started with one of the modes
// below, which prints its figures on standard output:
//   --child=bare        a QApplication showing one popup
//   --child=app         the application (runApplication) over a local test environment, a signed-in
//                       member with a profile: the popover is its first window
//   --child=idle=STATE:SECONDS the application in STATE (welcome, disconnected, connected,
//                       popover), idle for SECONDS; prints "rss_kb timer_events context_switches"
// The test environment: the fake backend for every host, answering a signed-in member as the real
// one does (the catalogue the popover shows, the services, the settings, analytics), a mosquitto
// broker for the push channel, a fake notification server, a scripted IKEv2 layer, in-memory
// keychains, manual Wi-Fi, power and reachability sources. An idle child also writes on standard
// error the switches of each thread that woke and every backend request made while idle.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "BackendClientKit/Tokens.h"
#include "Core/AppCoordinator.h"
#include "Core/AppDelegate.h"
#include "Core/AppSettings.h"
#include "Core/AppStateManager.h"
#include "Core/ApplicationMain.h"
#include "Core/CoreFactory.h"
#include "DB/DBFactory.h"
#include "DB/Storages/TokensStorage.h"
#include "DB/Storages/UserServicesStorage.h"
#include "DB/Storages/UsersStorage.h"
#include "IkeTunnelKit/testing/ScriptedVPNManager.h"
#include "Main/Popover.h"
#include "broker/Broker.h"
#include "bundle/Bundle.h"
#include "fakebackend/FakeBackend.h"
#include "fakebackend/TestPki.h"
#include "keychain/testing/FakeKeychain.h"
#include "localnotification/NotificationServer.h"
#include "localnotification/testing/FakeNotificationServer.h"
#include "network/testing/ManualReachabilityMonitor.h"
#include "power/testing/ManualPowerEventSource.h"
#include "testing/TestSupport.h"
#include "wifi/testing/ManualWiFiNetworkSource.h"
#include "workspace/testing/RecordingWorkspace.h"

namespace {

using namespace orbis;

// Milliseconds since this process started (the kernel's start time of the process).
double sinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) startTicks = std::stoull(field);
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    uptimeFile >> uptime;
    return (uptime - static_cast<double>(startTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK))) * 1000.0;
}

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class NoInstaller final : public platform::servicemanagement::HelperInstaller {
  public:
    platform::servicemanagement::InstallResult install(const std::string&) override {
        return platform::servicemanagement::InstallResult::failure(
            platform::servicemanagement::InstallError::Kind::installFailed, "no helper in this benchmark");
    }
};

class StubInsights final : public IPInsightsManagerProtocol {
  public:
    Promise<std::shared_ptr<BackendClientKit::IPInsight>> getIPInsights() override {
        return Promise<std::shared_ptr<BackendClientKit::IPInsight>>::pending().first;
    }
};

// Counts the timer events the event loop delivers.
class TimerCounter final : public QObject {
  public:
    long events = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) ++events;
        return false;
    }
};

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
        ids.insert(task.path().filename().string());
    return ids;
}

// Voluntary and involuntary context switches so far: of the whole process (threads that ended
// included), and of each live thread by id, with its name.
struct SwitchSample {
    long long process = 0;
    std::map<std::string, std::pair<std::string, long long>> threads;
};

SwitchSample contextSwitches() {
    SwitchSample sample;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    sample.process = usage.ru_nvcsw + usage.ru_nivcsw;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        auto& [name, total] = sample.threads[task.path().filename().string()];
        std::ifstream(task.path() / "comm") >> name;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return sample;
}

// The context switches since `before` of the process but the threads left out (the test doubles'
// own threads, which a member's machine does not run). Those of each thread that switched go to
// standard error, so that a figure over the goal says which thread woke.
long long contextSwitchesSince(const SwitchSample& before, const std::set<std::string>& leftOut) {
    const SwitchSample after = contextSwitches();
    long long total = after.process - before.process;
    long long shown = 0;
    for (const auto& [id, thread] : after.threads) {
        const auto it = before.threads.find(id);
        const long long switches = thread.second - (it == before.threads.end() ? 0 : it->second.second);
        if (leftOut.count(id)) {
            total -= switches;
        } else if (switches > 0) {
            std::fprintf(stderr, "thread %s (%s): %lld switches\n", id.c_str(), thread.first.c_str(),
                         switches);
            shown += switches;
        }
    }
    if (total > shown) std::fprintf(stderr, "threads that ended: %lld switches\n", total - shown);
    return total;
}

enum class IdleState { welcome, disconnected, connected, popover };

// A small organisation's catalogue: its office gateway and a gateway in each of a few countries.
std::string catalogue() {
    auto gateway = [](int id, const std::string& identifier, const std::string& name, int servers) {
        std::string technologies;
        for (const char* protocol : {"ikev2_ipsec", "openvpn_udp", "openvpn_tcp"}) {
            std::string ips;
            for (int i = 0; i < servers; ++i)
                ips += std::string(i ? "," : "") + R"({"id":)" + std::to_string(id * 100 + i) +
                       R"(,"address":"198.51.100.)" + std::to_string((id * 7 + i) % 250) +
                       R"(","version":4,"location":{"latitude":48.1,"longitude":11.6}})";
            technologies += std::string(technologies.empty() ? "" : ",") + R"({"identifier":")" + protocol +
                            R"(","ips":[)" + ips + "]}";
        }
        return R"({"id":)" + std::to_string(id) + R"(,"identifier":")" + identifier + R"(","name":")" + name +
               R"(","type":"gateway","technologies":[)" + technologies + R"(],"bundles":[]})";
    };
    std::string countries;
    int id = 20;
    for (const char* code : {"de", "nl", "fr", "gb", "us", "ch", "at", "se"})
        countries += std::string(countries.empty() ? "" : ",") + gateway(id++, code, code, 2);
    return R"([{"id":1,"identifier":"private","name":"private","type":"filtration","bundles":[)" +
           gateway(10, "office", "Office", 3) +
           R"(]},{"id":2,"identifier":"shared","name":"shared","type":"filtration","bundles":[{"id":3,)" +
           R"("identifier":"countries","name":"countries","type":"filtration","bundles":[)" + countries +
           "]}]}]";
}

// The backend answers a signed-in member as the real one does, so that the application holds what
// a member's does (the catalogue, the services, the settings) and has no failed refresh to retry.
void answerAsBackend(fakebackend::FakeBackend& backend) {
    using fakebackend::Answer;
    auto answer = [&backend](const char* method, const std::string& path, std::string body,
                             int status = 200) {
        backend.setHandler(method, path, [body, status](const fakebackend::RecordedRequest&) {
            return status == 200 ? Answer::json(body) : Answer::raw(body, status);
        });
    };
    const std::string api = "/prod-api/v1";
    answer("GET", api + "/users/current",
           R"({"identifier":"member-1","name":"Member","email":"member@example.org"})");
    answer("GET", api + "/users/current/services",
           R"([{"id":1,"service":{"id":5,"name":"VPN","identifier":"vpn"}}])");
    answer("GET", api + "/users/current/services/credentials",
           R"({"id":7,"username":"vpn-member","password":"vpn-pw"})");
    answer("GET", api + "/users/current/servers/bundles", catalogue());
    answer("GET", api + "/users/current/insights", R"({"ip":"203.0.113.7"})");
    answer("GET", api + "/users/current/2fa/configuration",
           R"([{"method":"totp","enabled":false},{"method":"sms","enabled":false}])");
    for (const char* path : {"/settings", "/dns/wardmode", "/servers", "/sablegate/dns-servers"})
        answer("GET", api + path, "[]");
    answer("POST", "/prod-analytics/v1/events", "", 200);
}

bool anyWindowShown() {
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->isWindow()) return true;
    return false;
}

int runApp(int argc, char** argv, double idleSeconds, IdleState idleState = IdleState::connected) {
    platform::testing::TemporaryHome home;
    platform::Bundle::setMain(applicationBundle());
    QApplication app(argc, argv);
    fakebackend::FakeBackend backend;
    for (const char* env : {"PROD", "TEST"}) {
        const std::string prefix = std::string(env) == "PROD" ? "/prod" : "/test";
        ::setenv((std::string("ORBIS_") + env + "_AUTH_HOST").c_str(), backend.url(prefix + "-auth").c_str(), 1);
        ::setenv((std::string("ORBIS_") + env + "_API_HOST").c_str(), backend.url(prefix + "-api").c_str(), 1);
        ::setenv((std::string("ORBIS_") + env + "_ANALYTICS_HOST").c_str(), backend.url(prefix + "-analytics").c_str(), 1);
    }
    ::setenv("ORBIS_BACKEND_CA_FILE", backend.caCertificateFile().c_str(), 1);
    answerAsBackend(backend);
    // The push broker a signed-in member's application keeps a connection to, with its pinned key.
    platform::testing::TemporaryDirectory brokerDir("bench-broker");
    fakebackend::TestPki pki(brokerDir.path() / "pki");
    const auto brokerCertificate = pki.issueServerCertificate("broker", {"127.0.0.1"}, {"localhost"});
    testsupport::Broker broker(pki, brokerCertificate, {{"member", "member-pw"}});
    ::setenv("ORBIS_MQTT_CERTIFICATE_FILE", brokerCertificate.derCertificateFile.c_str(), 1);
    backend.setHandler(
        "POST", "/prod-api/v1/notifications/tokens",
        [port = broker.port()](const fakebackend::RecordedRequest&) {
            return fakebackend::Answer::json(R"({"endpoint":"ssl://127.0.0.1:)" + std::to_string(port) +
                                             R"(","username":"member","password":"member-pw"})");
        });
    platform::localnotification::testing::FakeNotificationServer notifications{{"actions", "body"}};
    // The doubles' threads (the backend's listener and workers) run from here on; the main thread
    // is the application's.
    std::set<std::string> doubleThreads = threadIds();
    doubleThreads.erase(std::to_string(::getpid()));
    auto profile = std::make_shared<IkeTunnelKit::testing::ScriptedVPNManager>(platform::NotificationCenter::defaultCenter());
    profile->profileExistsAnswer = true;
    auto tokensKeychain = std::make_shared<platform::keychain::testing::FakeKeychain>("com.talvion.macos.orbis.tokens");
    platform::workspace::testing::RecordingWorkspace workspace;
    platform::testing::TemporaryDirectory dir("bench");

    CoreFactory::Environment e;
    e.vpn.openVPN.socketPath = (dir.path() / "no-helper.sock").string();
    e.vpn.openVPN.installer = std::make_shared<NoInstaller>();
    e.vpn.openVPN.requiredPeerUid = std::nullopt;
    e.vpn.ikeProfileManager = profile;
    e.vpn.credentialsKeychain = std::make_shared<platform::keychain::testing::FakeKeychain>("com.talvion.macos.orbis.credentials");
    e.vpn.makeWiFiSource = [] { return std::make_shared<platform::wifi::testing::ManualWiFiNetworkSource>(); };
    e.vpn.makeReachability = []() -> std::shared_ptr<NetworkReachability> { return nullptr; };
    e.vpn.makeIPInsightsManager = [] { return std::make_shared<StubInsights>(); };
    e.tokensKeychain = tokensKeychain;
    e.powerEvents = std::make_shared<platform::power::testing::ManualPowerEventSource>();
    e.makeReachabilityMonitor = [] {
        auto monitor = std::make_shared<platform::network::testing::ManualReachabilityMonitor>();
        monitor->current = platform::network::Reachability::reachable;
        return monitor;
    };
    e.notificationServer = std::make_shared<platform::localnotification::DBusNotificationServer>(notifications.address());
    e.workspace = &workspace;

    // A signed-in member with a VPN service; none on the welcome window.
    if (idleState != IdleState::welcome) {
        DBFactory::localDatabase().save([](DatabaseConnection* c) {
            UsersStorage::save(B2BUser{"member-1", "Member", std::string("member@example.org"), std::nullopt, nullptr,
                                       std::nullopt},
                               c);
            UserServicesStorage::save(std::vector<std::shared_ptr<BackendClientKit::UserService>>{std::make_shared<BackendClientKit::UserService>(
                                          1, std::nullopt, std::nullopt,
                                          std::make_shared<BackendClientKit::Service>(5, std::nullopt, "VPN", "vpn"))},
                                      c);
        });
        TokensStorage(tokensKeychain).setTokens(std::make_shared<BackendClientKit::Tokens>(std::nullopt, "access-1", "renew-1"));
        // What sign-in leaves in the defaults: the push channel's client identifier among them.
        platform::UserDefaults::standard().set(AppSettings::Key::mqttClientId, std::string("bench-client-1"));
    }

    ApplicationOptions options;
    options.environment = std::move(e);
    options.sessionBusAddress = notifications.address();
    options.didFinishLaunching = [&](AppDelegate& delegate) {
        Popover* popover = delegate.appCoordinator()->popover();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [&, poll, popover] {
            if (idleState == IdleState::welcome ? !anyWindowShown() : !popover->isShown()) return;
            poll->stop();
            if (idleSeconds <= 0) {
                std::printf("%.3f\n", sinceProcessStart());
                std::fflush(stdout);
                QCoreApplication::exit(0);
                return;
            }
            if (idleState == IdleState::connected || idleState == IdleState::popover)
                profile->setStatus(platform::vpnprofile::VpnStatus::connected);
            // Idle as a member leaves it: the popover closed, unless that state is the one measured.
            if (idleState != IdleState::popover && idleState != IdleState::welcome)
                delegate.appCoordinator()->closePopover(nullptr);
            auto* counter = new TimerCounter();
            // Settle first: launch-time work is not idle work. That takes in the launch's analytics
            // events (sent 2.5 s after they happen) and the backend closing the connections they
            // kept alive (5 s after their last request).
            QTimer::singleShot(10000, [&, counter] {
                app.installEventFilter(counter);
                const SwitchSample switchesBefore = contextSwitches();
                const std::size_t requestsBefore = backend.requests().size();
                QTimer::singleShot(static_cast<int>(idleSeconds * 1000), [&, counter, switchesBefore,
                                                                          requestsBefore] {
                    const long long switches = contextSwitchesSince(switchesBefore, doubleThreads);
                    const auto requests = backend.requests();
                    for (std::size_t i = requestsBefore; i < requests.size(); ++i)
                        std::fprintf(stderr, "idle request: %s %s %s\n", requests[i].method.c_str(),
                                     requests[i].path.c_str(), requests[i].body.substr(0, 300).c_str());
                    app.removeEventFilter(counter);
                    // The measuring timer's own event is not the application's.
                    const std::string brokerLog = broker.log();
                    std::fprintf(
                        stderr, "push connection: %s\n",
                        brokerLog.find("New client connected") != std::string::npos ? "open" : "none");
                    std::printf("%ld %ld %lld\n", residentKilobytes(), std::max(0L, counter->events - 1), switches);
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                });
            });
        });
        poll->start(0);
    };
    return runApplication(app, std::move(options));
}

int runBare(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup.resize(320, 420);
    QTimer::singleShot(0, [&] {
        popup.show();
        auto* poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, [&] {
            if (!popup.isVisible()) return;
            std::printf("%.3f\n", sinceProcessStart());
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
        poll->start(0);
    });
    return QApplication::exec();
}

std::string self;

std::vector<double> runChild(const QString& mode) {
    QProcess child;
    // The child's account of its threads and requests shows with the figures.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromStdString(self), {"--child=" + mode});
    child.waitForFinished(180000);
    std::vector<double> values;
    std::istringstream out(child.readAllStandardOutput().toStdString());
    double v;
    while (out >> v) values.push_back(v);
    return values;
}

void startToPopup(benchmark::State& state, const QString& mode) {
    double total = 0;
    for (auto _ : state) {
        const auto values = runChild(mode);
        if (values.empty()) {
            state.SkipWithError("the child printed no figure");
            return;
        }
        state.SetIterationTime(values[0] / 1000.0);
        total += values[0];
    }
    state.counters["ms"] = benchmark::Counter(total / static_cast<double>(state.iterations()));
}

double bareMs = 0;

void BM_BareQApplicationPopup(benchmark::State& state) {
    startToPopup(state, "bare");
    bareMs = state.counters["ms"];
}
BENCHMARK(BM_BareQApplicationPopup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartToPopover(benchmark::State& state) {
    startToPopup(state, "app");
    if (bareMs > 0) state.counters["ratio_to_bare"] = state.counters["ms"] / bareMs;
    state.counters["goal_ms"] = 300;
}
BENCHMARK(BM_StartToPopover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

double idleSeconds = 30;

const char* const kIdleStates[] = {"welcome", "disconnected", "connected", "popover"};

void BM_Idle(benchmark::State& state) {
    const char* name = kIdleStates[state.range(0)];
    state.SetLabel(name);
    for (auto _ : state) {
        const auto values = runChild(QStringLiteral("idle=%1:%2").arg(name).arg(idleSeconds));
        if (values.size() < 3) {
            state.SkipWithError("the child printed no figures");
            return;
        }
        state.counters["rss_MB"] = values[0] / 1024.0;
        state.counters["goal_rss_MB"] = 60;
        state.counters["timer_events_per_s"] = values[1] / idleSeconds;
        state.counters["context_switches_per_s"] = values[2] / idleSeconds;
        state.counters["goal_context_switches_per_s"] = 5;
    }
}
BENCHMARK(BM_Idle)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    self = argv[0];
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--child=bare") return runBare(argc, argv);
        if (arg == "--child=app") return runApp(argc, argv, 0);
        if (arg.rfind("--child=idle=", 0) == 0) {
            const std::string spec = arg.substr(13);
            const auto colon = spec.find(':');
            const std::string stateName = spec.substr(0, colon);
            IdleState idleState = IdleState::connected;
            if (stateName == "welcome") idleState = IdleState::welcome;
            else if (stateName == "disconnected") idleState = IdleState::disconnected;
            else if (stateName == "popover") idleState = IdleState::popover;
            else if (stateName != "connected") return 2;
            return runApp(argc, argv, std::stod(spec.substr(colon + 1)), idleState);
        }
        if (arg.rfind("--idle_seconds=", 0) == 0) idleSeconds = std::stod(arg.substr(15));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
