// Start: from exec to the first window mapped on the X server, for the application (TalvionOrbis,
// the installed program as built) and for a bare Qt 6 Widgets window (bare_qt_window), run one
// after the other in alternated pairs so that both see the same machine load. Goal: the median of
// the pairs' ratios (application / bare window) at most 2.
//
// Both run on one X server (Xvfb, started here unless DISPLAY names one) and one session bus (a
// private dbus-daemon started here), with a home of their own: the application as a member starts
// it, signed out, its database made by a first run that is not counted. Every backend host is a
// closed port on the loopback, so nothing leaves the machine. The time runs from just before the
// program is spawned to the X server's MapNotify for its first top-level window; then the program
// is asked to end (SIGTERM) and waited for before the next one starts.
//
//   start_bench [--pairs=N] [--application=PATH] [Google Benchmark's options]
// --application runs another build of the application (an earlier one, to compare) in its place.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

int pairs = 20;
std::string application = ORBIS_APPLICATION;

// A child process: spawned with the given environment, its standard output optionally a pipe.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdoutFd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devNull, 0);
        posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : devNull, 1);
        posix_spawn_file_actions_adddup2(&actions, devNull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(devNull);
        if (error != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // SIGTERM, and SIGKILL when it has not ended within five seconds.
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            ::usleep(2000);
        }
        pid_ = -1;
    }

    bool exited() {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_ && (pid_ = -1, true);
    }

  private:
    pid_t pid_ = -1;
};

// The first line a child writes to the pipe it was given (Xvfb's display, dbus-daemon's address).
std::string readLine(int fd, std::chrono::seconds timeout) {
    std::string line;
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    return env;
}

void setVariable(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    const std::string prefix = name + "=";
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }),
              env.end());
    env.push_back(prefix + value);
}

// The X server, the session bus and the home both programs start in.
class Desktop {
  public:
    Desktop() : dir_(makeDirectory()) {
        env_ = currentEnvironment();
        std::string display;
        if (const char* given = std::getenv("DISPLAY"); given != nullptr && *given != '\0') {
            display = given;
        } else {
            display = ":" + startFromPipe({"/usr/bin/Xvfb", "-displayfd", "@FD@", "-nolisten", "tcp", "-screen", "0",
                                           "1280x800x24"},
                                          xvfb_);
            if (display == ":") throw std::runtime_error("Xvfb did not start");
        }
        setVariable(env_, "DISPLAY", display);
        const std::string bus = startFromPipe(
            {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=@FD@"}, dbus_);
        if (bus.empty()) throw std::runtime_error("dbus-daemon did not start");
        setVariable(env_, "DBUS_SESSION_BUS_ADDRESS", bus);
        for (const char* sub : {"home", "run", "config", "data", "cache", "state"})
            std::filesystem::create_directories(dir_ / sub);
        ::chmod((dir_ / "run").c_str(), 0700);
        setVariable(env_, "HOME", (dir_ / "home").string());
        setVariable(env_, "XDG_RUNTIME_DIR", (dir_ / "run").string());
        setVariable(env_, "XDG_CONFIG_HOME", (dir_ / "config").string());
        setVariable(env_, "XDG_DATA_HOME", (dir_ / "data").string());
        setVariable(env_, "XDG_CACHE_HOME", (dir_ / "cache").string());
        setVariable(env_, "XDG_STATE_HOME", (dir_ / "state").string());
        setVariable(env_, "QT_QPA_PLATFORM", "xcb");
        // Nothing leaves the machine: every backend host is a closed port.
        for (const char* env : {"PROD", "TEST"})
            for (const char* kind : {"AUTH", "API", "ANALYTICS", "CONTROL_PANEL"})
                setVariable(env_, std::string("ORBIS_") + env + "_" + kind + "_HOST", "https://127.0.0.1:9");
        setVariable(env_, "ORBIS_SUPPORT_HOST", "https://127.0.0.1:9");

        connection_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection_)) throw std::runtime_error("cannot reach the X server " + display);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        root_ = screen->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    ~Desktop() {
        if (connection_ != nullptr) xcb_disconnect(connection_);
        dbus_.reset();
        xvfb_.reset();
        std::error_code error;
        std::filesystem::remove_all(dir_, error);
    }

    // Milliseconds from spawning the program to the mapping of its first top-level window; none
    // when it mapped none within 30 seconds or ended first.
    std::optional<double> execToFirstWindow(const std::string& program) {
        drain();
        const auto start = Clock::now();
        Child child({program}, env_);
        const auto deadline = start + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY &&
                                    reinterpret_cast<xcb_map_notify_event_t*>(event)->event == root_;
                std::free(event);
                if (mapped) {
                    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                    child.stop();
                    return ms;
                }
            }
            if (xcb_connection_has_error(connection_) || child.exited()) return std::nullopt;
            pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return std::nullopt;
    }

  private:
    static std::filesystem::path makeDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orbis-start-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        return pattern;
    }

    // Starts a program that writes one line to the descriptor named where "@FD@" stands.
    std::string startFromPipe(std::vector<std::string> argv, std::unique_ptr<Child>& child) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // Descriptor 1 of the child is the pipe's writing end.
        for (auto& a : argv) {
            const auto at = a.find("@FD@");
            if (at != std::string::npos) a.replace(at, 4, "1");
        }
        child = std::make_unique<Child>(argv, env_, fds[1]);
        ::close(fds[1]);
        const std::string line = readLine(fds[0], std::chrono::seconds(10));
        ::close(fds[0]);
        return line;
    }

    void drain() {
        xcb_flush(connection_);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) std::free(event);
    }

    std::filesystem::path dir_;
    std::vector<std::string> env_;
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> dbus_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void BM_ExecToFirstWindow(benchmark::State& state) {
    for (auto _ : state) {
        Desktop desktop;
        // Not counted: the application's first run makes its database and settings; both
        // programs' files come into the page cache.
        if (!desktop.execToFirstWindow(ORBIS_BARE_WINDOW) || !desktop.execToFirstWindow(application)) {
            state.SkipWithError("a program showed no window");
            return;
        }
        std::vector<double> bare, app, ratios;
        for (int i = 0; i < pairs; ++i) {
            const auto b = desktop.execToFirstWindow(ORBIS_BARE_WINDOW);
            const auto a = desktop.execToFirstWindow(application);
            if (!a || !b) {
                state.SkipWithError("a program showed no window");
                return;
            }
            bare.push_back(*b);
            app.push_back(*a);
            ratios.push_back(*a / *b);
            std::printf("pair %2d: bare window %7.1f ms, application %7.1f ms, ratio %.2f\n", i + 1, *b, *a,
                        *a / *b);
        }
        std::fflush(stdout);
        state.counters["pairs"] = pairs;
        state.counters["bare_ms_median"] = median(bare);
        state.counters["app_ms_median"] = median(app);
        state.counters["ratio_median"] = median(ratios);
        state.counters["goal_ratio"] = 2;
    }
}
BENCHMARK(BM_ExecToFirstWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--pairs=", 0) == 0) pairs = std::max(1, std::stoi(arg.substr(8)));
        else if (arg.rfind("--application=", 0) == 0) application = arg.substr(14);
        else rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
