// What starting a program costs the helper: ChildProcess::spawn (posix_spawn, no copy of the
// helper's memory) beside a plain fork() and execveat() of the same descriptor (how the helper
// started openvpn before), each followed by a wait for the program (/bin/true) to end. The calling
// process holds a touched heap of the argument's size (MiB) and eight idle threads, as the helper
// does while it serves connections; fork() has to copy the page tables of all of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OvpnBridgeKit/ChildProcess.h"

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

}  // namespace

BENCHMARK_MAIN();
