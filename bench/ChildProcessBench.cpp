// What starting a program costs the helper: ChildProcess::spawn (clone with CLONE_VM | CLONE_VFORK
// as posix_spawn does, no copy of the helper's memory) beside a plain fork() and execveat() of the
// same descriptor (how the helper started openvpn before), each followed by a wait for the program (/bin/true) to end. The calling
// process holds a touched heap of the argument's size (MiB) and eight idle threads, as the helper
// does while it serves connections; fork() has to copy the page tables of all of it.
//
// The same for reading a caller's configuration file as the caller: ConfigValidator with the
// helper's reader program (ChildProcess::spawn) beside a forked copy of the process that drops to the
// caller and copies the file into a pipe (how the helper read it before). Needs root (it reads as
// "nobody"); without root those two say so and measure nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <cstdio>
#include <string>

#include "OvpnBridgeKit/ChildProcess.h"
#include "OvpnBridgeKit/ConfigValidator.h"

extern char** environ;

namespace {

// A heap of `mib` MiB, every page touched, and eight threads that wait until the run ends.
class BusyProcess {
public:
    explicit BusyProcess(std::size_t mib) : heap_(mib * 1024 * 1024) {
        for (std::size_t i = 0; i < heap_.size(); i += 4096) heap_[i] = 1;
        for (int i = 0; i < 8; ++i) {
            threads_.emplace_back([this] {
                std::unique_lock lock(mutex_);
                done_.wait(lock, [this] { return stop_; });
            });
        }
    }
    ~BusyProcess() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        done_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    std::vector<char> heap_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stop_ = false;
};

void BM_Spawn_PosixSpawn(benchmark::State& state) {
    BusyProcess busy(static_cast<std::size_t>(state.range(0)));
    const int program = ::open("/bin/true", O_RDONLY | O_CLOEXEC);
    for (auto _ : state) {
        auto child = OvpnBridgeKit::ChildProcess::spawn(program, {"/bin/true"}, {});
        child.wait();
    }
    ::close(program);
}
BENCHMARK(BM_Spawn_PosixSpawn)->ArgName("heap_mib")->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Spawn_Fork(benchmark::State& state) {
    BusyProcess busy(static_cast<std::size_t>(state.range(0)));
    const int program = ::open("/bin/true", O_RDONLY | O_CLOEXEC);
    char arg0[] = "/bin/true";
    char* argv[] = {arg0, nullptr};
    char* envp[] = {nullptr};
    for (auto _ : state) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::syscall(SYS_execveat, program, "", argv, envp, AT_EMPTY_PATH);
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(program);
}
BENCHMARK(BM_Spawn_Fork)->ArgName("heap_mib")->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

constexpr uid_t kNobody = 65534;

// A small configuration file of "nobody" in a fresh folder, removed at the end.
class CallersFile {
public:
    CallersFile() {
        char pattern[] = "/tmp/orbis-read-bench.XXXXXX";
        dir_ = ::mkdtemp(pattern);
        ::chmod(dir_.c_str(), 0755);
        path_ = dir_ + "/config.ovpn";
        std::string text;
        for (int i = 0; i < 60; ++i) text += "remote 192.0.2." + std::to_string(i) + " 1194\n";
        FILE* f = std::fopen(path_.c_str(), "w");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        ::chown(path_.c_str(), kNobody, kNobody);
    }
    ~CallersFile() {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

void BM_ReadAsCaller_ReaderProgram(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    BusyProcess busy(static_cast<std::size_t>(state.range(0)));
    CallersFile file;
    const int reader = ::open(CONFIG_READER_PATH, O_RDONLY | O_CLOEXEC);
    const OvpnBridgeKit::FileAccess caller{kNobody, kNobody, {}};
    for (auto _ : state) {
        OvpnBridgeKit::ConfigValidator validator(file.path(), caller, reader);
        benchmark::DoNotOptimize(validator.contents().size());
    }
    ::close(reader);
}
BENCHMARK(BM_ReadAsCaller_ReaderProgram)->ArgName("heap_mib")->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReadAsCaller_ForkedCopy(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root");
        return;
    }
    BusyProcess busy(static_cast<std::size_t>(state.range(0)));
    CallersFile file;
    for (auto _ : state) {
        int pipeFds[2];
        ::pipe2(pipeFds, O_CLOEXEC);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipeFds[0]);
            const gid_t none[1] = {};
            if (::syscall(SYS_setgroups, 0, none) != 0 || ::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
                ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) {
                ::_exit(5);
            }
            const int fd = ::open(file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            char buf[8192];
            ssize_t n;
            while (fd >= 0 && (n = ::read(fd, buf, sizeof(buf))) > 0) {
                if (::write(pipeFds[1], buf, static_cast<std::size_t>(n)) != n) ::_exit(5);
            }
            ::_exit(fd >= 0 ? 0 : 1);
        }
        ::close(pipeFds[1]);
        std::string data;
        char buf[8192];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof(buf))) > 0) data.append(buf, static_cast<std::size_t>(n));
        ::close(pipeFds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        benchmark::DoNotOptimize(data.size());
    }
}
BENCHMARK(BM_ReadAsCaller_ForkedCopy)->ArgName("heap_mib")->Arg(0)->Arg(512)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
