/*
 * Runs one openvpn process per Driver and turns what it says into states for a delegate.
 * connectAsync checks the programs and the config, writes the run files, spawns openvpn and starts
 * two threads. The output thread starts the management client once openvpn announces its socket,
 * and after the process ends it restores DNS, removes the run files and calls markExited, which
 * disconnect waits for. mutex_ guards launched_, exited_, clientDriver_ and dataUsage_. A Driver
 * must be owned by a shared_ptr and have its delegate before connectAsync. restoreResolver and
 * killLeftovers work from the paths alone.
 */
#include "OvpnBridgeKit/Driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "OvpnBridgeKit/ChildProcess.h"
#include "OvpnBridgeKit/CodeSignValidator.h"
#include "OvpnBridgeKit/ConfigValidator.h"
#include "OvpnBridgeKit/HelperLog.h"
#include "codesign/StaticCode.h"

namespace OvpnBridgeKit {
namespace {

using platform::codesign::CodeSignError;
using platform::codesign::StaticCode;

// Until openvpn prints this there is no listener on the management socket, so startClientDriver
// waits for it.
constexpr const char* kManagementAnnouncement = "MANAGEMENT: unix domain socket listening";
std::atomic<unsigned> gConnectionCounter{0};

// A pidfd stays bound to one process even when its number is reused. Returns -1 with errno set
// when there is no such process.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
// With signal 0 nothing is delivered; the call just tells whether the process still exists.
int pidfdSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// True also on hang-up or error, so the caller has to read to learn which it was. A pidfd becomes
// readable when its process ends, so this also serves to wait for an exit.
bool waitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    // The deadline is fixed once, so a poll interrupted by signals does not stretch the total
    // wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative timeout would make poll wait without end.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// A program the helper runs must be root's, in folders only root can change (a world-writable
// folder is tolerated only with the sticky bit and root as owner, as /tmp), and not writable by
// anyone else: otherwise it could be swapped between the check and its use.
void checkTrustedLocation(const std::string& path, int openedFd) {
    auto refuse = [&](const std::string& why) { throw CertificatesError(path + " " + why); };
    struct stat st{};
    // The opened descriptor is examined rather than the path, so the result holds for the very
    // file that is handed to spawn.
    if (::fstat(openedFd, &st) != 0 || !S_ISREG(st.st_mode)) refuse("is not a regular file");
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) refuse("is not root's or is writable by others");
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    for (;;) {
        struct stat ds{};
        if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) refuse("lies in a folder that cannot be checked");
        const bool othersWrite = (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // Mode 1777 owned by root passes thanks to the sticky bit; 0775 is refused even when root
        // owns the folder.
        if (ds.st_uid != 0 || (othersWrite && (ds.st_mode & S_ISVTX) == 0)) {
            refuse("lies in a folder that others can change: " + dir.string());
        }
        // Tested after the checks so that "/" is checked too. The parent of "/" is "/" itself, so
        // the loop would not end without this.
        if (dir == dir.root_path() || dir.empty()) break;
        dir = dir.parent_path();
    }
}

// Opens the program once and returns that open file, so a caller can run exactly what was checked.
// The path must be absolute for the folder walk to reach the root. A refused location or an
// unreadable signature throws CertificatesError, a signer other than the helper's own throws
// ConnectError.
StaticCode verifiedProgram(const std::string& path) {
    if (path.empty() || path.front() != '/') throw CertificatesError("program path is not absolute: " + path);
    try {
        StaticCode code = StaticCode::atPath(path);
        checkTrustedLocation(path, code.fd());
        const bool same = platform::codesign::sameSigner(CodeSignValidator::ownSigningInformation(),
                                                         CodeSignValidator::signingInformation(code));
        if (!same) throw ConnectError(ConnectError::Code::invalidCodesign);
        return code;
    } catch (const CodeSignError& e) {
        throw CertificatesError(e.what());
    }
}

// The start time of a process in clock ticks since boot (field 22 of /proc/PID/stat); 0 when
// unknown. With the pid it names one process for good: a reused pid has a later start time.
unsigned long long processStartTime(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');  // the command name may hold blanks and parentheses
    // The process is gone or its entry cannot be read.
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the blank after it, so the first word read is field 3: in "812
    // (openvpn) S 1 ..." that is "S", which is why the count below starts at 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// Checks lead and continuation bytes, not the range of the code points. An empty string is valid.
bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 0x6, so 2 bytes; 0xE2 >> 4
        // is 0xe, so 3; 0xF0 >> 3 is 0x1e, so 4. A stray continuation byte such as 0x80 gives 0
        // and is refused.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        // A character cut off at the end of the string counts as invalid, so the read past the end
        // below cannot happen.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        }
        i += n;
    }
    return true;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return "";
    // For "  ab \n" the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Unlinks the old file and then insists on creating a new one, so that mode 0600 applies from the
// start and neither an old file's permissions nor a symbolic link at that path is taken over.
void writeRootOnlyFile(const std::string& path, const std::string& bytes) {
    ::unlink(path.c_str());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + path);
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first because close may change errno.
            int e = errno;
            ::close(fd);
            throw std::system_error(e, std::generic_category(), "write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

std::string ConnectError::message(Code code) {
    switch (code) {
        case Code::invalidCodesign: return "Binary files has different codesign certificates.";
        case Code::invalidConfig: return "Bad format of config.";
        case Code::processTerminated: return "Helper process has been terminated.";
    }
    // Reached for a value outside the enumerators.
    return "Helper process has been terminated.";
}

Driver::Driver(std::string identifier, HelperPaths paths, std::string configPath, std::vector<std::string> dns,
               std::string username, std::optional<std::string> password, FileAccess caller)
    : identifier_(std::move(identifier)),
      paths_(std::move(paths)),
      configPath_(std::move(configPath)),
      dns_(std::move(dns)),
      username_(std::move(username)),
      password_(std::move(password)),
      caller_(std::move(caller)) {}

// A running thread holds a shared_ptr to this Driver, so the last reference may be dropped on one
// of the two threads. That thread cannot join itself and is detached; the other is joined, since
// destroying a joinable std::thread ends the program.
Driver::~Driver() {
    if (clientDriver_) clientDriver_->disconnect();
    for (std::thread* t : {&outputThread_, &stderrThread_}) {
        if (!t->joinable()) continue;
        if (t->get_id() == std::this_thread::get_id()) {
            t->detach();
        } else {
            t->join();
        }
    }
}

// Runs the callback on the calling thread. delegate_ is read without a lock, so it must be set
// before connectAsync starts the threads.
template <typename F>
void Driver::withDelegate(F&& f) {
    if (delegate_) f(*delegate_);
}

// True from the spawn until markExited, which includes the time in which the output thread
// restores DNS after openvpn has ended.
bool Driver::holdsTunnel() const {
    std::lock_guard lock(mutex_);
    return launched_ && !exited_;
}

DataUsage Driver::dataUsage() const {
    std::lock_guard lock(mutex_);
    return dataUsage_;
}

void Driver::setState(DriverState state) {
    // Stored before the report, so a delegate that asks for the state sees the new one. Callers do
    // not hold mutex_ here, because the delegate may call back into this Driver.
    state_.store(state);
    withDelegate([&](DriverDelegate& d) { d.driverStateChanged(state, identifier_); });
}

// One pidfile serves all connections, unlike the numbered run files, so removeRunFiles has to
// check whose it is.
std::string Driver::pidfilePath(const HelperPaths& paths) { return paths.runDirectory + "/openvpn.pid"; }

// Works on the calling thread up to the launch and throws what goes wrong there. Once the threads
// run, the outcome arrives through the delegate.
void Driver::connectAsync() {
    StaticCode ovpn = verifiedProgram(paths_.ovpnPath);
    // The result is dropped because openvpn gets the DNS tool by path; the check refuses a bad
    // tool before anything is started.
    verifiedProgram(paths_.dnsManagerPath);
    const StaticCode reader = verifiedProgram(paths_.configReaderPath);

    ConfigValidator validator(configPath_, caller_, reader.fd());
    if (auto problem = validator.firstProblem()) {
        helperLog("Configuration refused: " + *problem);
        throw ConnectError(ConnectError::Code::invalidConfig);
    }

    const unsigned n = ++gConnectionCounter;
    copiedConfigPath_ = paths_.runDirectory + "/config-" + std::to_string(n) + ".ovpn";
    const std::string socketPath = paths_.runDirectory + "/mgmt-" + std::to_string(n) + ".sock";
    ::unlink(socketPath.c_str());
    // The text comes from the validator instead of a second read of configPath_, so a change to
    // the user's file after the check does not reach openvpn.
    writeRootOnlyFile(copiedConfigPath_, validator.contents());
    paramBuilder_ = std::make_unique<ParamsBuilder>(paths_.ovpnPath, paths_.dnsManagerPath, copiedConfigPath_,
                                                    socketPath, dns_);

    std::vector<std::string> args{paths_.ovpnPath};
    args.insert(args.end(), paramBuilder_->managementParams.begin(), paramBuilder_->managementParams.end());
    try {
        // The verified descriptor is what gets run; the path in args is merely the program's own
        // name for itself.
        process_.emplace(ChildProcess::spawn(ovpn.fd(), args, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"}));
    } catch (const std::system_error&) {
        // Nothing runs (a child that could not execute openvpn has been reaped).
        markExited();
        removeRunFiles();
        throw;
    }
    const pid_t pid = process_->pid();
    pid_ = pid;
    {
        // holdsTunnel and disconnect read this from other threads.
        std::lock_guard lock(mutex_);
        launched_ = true;
    }
    // Holds the pid and start time, as in "812 90210", for killLeftovers. The tunnel works without
    // it, so a failure is just logged.
    try {
        writeRootOnlyFile(pidfilePath(paths_), std::to_string(pid) + " " + std::to_string(processStartTime(pid)) + "\n");
    } catch (const std::exception& e) {
        helperLog(std::string("Cannot write the pidfile: ") + e.what());
    }

    // An openvpn that fails at once is reported by an exception. One that has already ended with
    // status 0 passes, and the output thread handles its end.
    if (auto ended = process_->exitedNow(); ended && !(ended->si_code == CLD_EXITED && ended->si_status == 0)) {
        process_->wait();
        markExited();
        removeRunFiles();
        throw ConnectError(ConnectError::Code::processTerminated);
    }

    // The threads capture a weak pointer, so a Driver released before they begin is not revived.
    // Once locked, it stays alive until the thread's work is done.
    std::weak_ptr<Driver> weak = weak_from_this();
    outputThread_ = std::thread([weak] {
        if (auto self = weak.lock()) self->processOVPNOutput();
    });
    stderrThread_ = std::thread([weak] {
        if (auto self = weak.lock()) self->drainStandardError();
    });
}

// Runs on its own thread for the whole life of openvpn and does the cleanup after it. The order of
// the closing steps matters, since disconnect goes on as soon as markExited is called.
void Driver::processOVPNOutput() {
    const int stdoutFd = process_->stdoutFd();
    // Keeps the end of the earlier output, so an announcement split over two reads is still found.
    std::string window;
    bool stdoutOpen = true;
    char buf[4096];
    auto handleChunk = [&](const char* data, std::size_t size) {
        std::string chunk(data, size);
        std::string text = trimmed(chunk);
        // A chunk that is not UTF-8 text is not reported (it may still complete the announcement).
        if (!text.empty() && validUtf8(text)) withDelegate([&](DriverDelegate& d) { d.driverRawOutput(text); });
        window += chunk;
        if (window.find(kManagementAnnouncement) != std::string::npos) {
            startClientDriver();
            // Emptied so that the same announcement is not found again with the next chunk.
            window.clear();
        } else if (window.size() > 256) {
            // A window of 300 bytes loses 172 and keeps 128. The announcement is 40 characters
            // long, so a beginning of it at the end of the window survives.
            window.erase(0, window.size() - 128);
        }
    };
    for (;;) {
        pollfd fds[2] = {{process_->pidfd(), POLLIN, 0}, {stdoutFd, POLLIN, 0}};
        // The pidfd comes first in the array so that a closed stdout can be left out by passing a
        // count of 1. A hung-up pipe would otherwise wake poll at once, over and over.
        int r = ::poll(fds, stdoutOpen ? 2 : 1, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Output goes before the end of the process: after each successful read the loop polls
        // again, and the pidfd is looked at when stdout has nothing more to give.
        if (stdoutOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(stdoutFd, buf, sizeof(buf));
            if (n > 0) {
                handleChunk(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // End of output or a read error. openvpn may still be running, so the loop goes on
            // with the pidfd alone.
            stdoutOpen = false;
        }
        if (fds[0].revents & POLLIN) {
            // The process ended: take what it wrote last without waiting for writers it left behind.
            ::fcntl(stdoutFd, F_SETFL, O_NONBLOCK);
            ssize_t n;
            while (stdoutOpen && (n = ::read(stdoutFd, buf, sizeof(buf))) > 0) handleChunk(buf, static_cast<std::size_t>(n));
            break;
        }
    }
    const siginfo_t info = process_->wait();
    // Copied out so that mutex_ is free during the wait below; a late data usage event needs it in
    // clientDriverDataUsage.
    std::shared_ptr<ClientDriver> client;
    {
        std::lock_guard lock(mutex_);
        client = clientDriver_;
    }
    if (client) {
        // Management events that openvpn sent before it ended are reported before its end.
        client->waitFinished(std::chrono::seconds(2));
        client->disconnect();
    }
    helperLog("openvpn ended (pid " + std::to_string(pid_) + ", status " + std::to_string(info.si_status) + ")");
    // A tunnel that was up and ends without being asked to (openvpn was killed, crashed or gave up)
    // goes down as an asked-for disconnect does, through disconnecting: the application takes that
    // as an unexpected disconnection and connects again. A connect that never came up ends without.
    const DriverState last = state_.load();
    if (last == DriverState::connected || last == DriverState::reconnecting) setState(DriverState::disconnecting);
    // Before the end is reported, and before a stop or the next connect goes on: the tunnel's DNS
    // goes with it whether or not openvpn ran its down step.
    restoreResolver(paths_);
    removeRunFiles();
    // Comes after the cleanup because it releases disconnect(), and before the report so that
    // holdsTunnel() is already false when the delegate hears of the end.
    markExited();
    setState(DriverState::disconnected);
}

// Reads until the write end is closed. Without a reader a full pipe would block openvpn in the
// middle of its work.
void Driver::drainStandardError() {
    const int stderrFd = process_->stderrFd();
    std::string pending;
    char buf[1024];
    for (;;) {
        ssize_t n = ::read(stderrFd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            helperLog("openvpn stderr: " + pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        // Text without a line break is logged in pieces, which bounds the buffer.
        if (pending.size() > 4096) {
            helperLog("openvpn stderr: " + pending);
            pending.clear();
        }
    }
    if (!pending.empty()) helperLog("openvpn stderr: " + pending);
}

void Driver::startClientDriver() {
    std::shared_ptr<ClientDriver> client;
    try {
        std::lock_guard lock(mutex_);
        // openvpn announced its socket again; the first client stays in use.
        if (clientDriver_) return;
        clientDriver_ = std::make_shared<ClientDriver>(paramBuilder_->managementSocketPath, configPath_, username_,
                                                       password_);
        clientDriver_->setDelegate(std::static_pointer_cast<ClientDriverDelegate>(shared_from_this()));
        client = clientDriver_;
    } catch (const std::system_error& e) {
        // Out of descriptors: as when the management connection fails.
        helperLog(std::string("Cannot drive the management interface: ") + e.what());
        // Leaving the try block has released mutex_, so the delegate is called without it.
        clientDriverFailed();
        return;
    }
    // Called outside the lock, as management events take mutex_ themselves.
    client->connect();
}

void Driver::markExited() {
    {
        std::lock_guard lock(mutex_);
        // Set under mutex_ so that a waiter between its test and its sleep does not miss the
        // notification.
        exited_ = true;
    }
    exitedCv_.notify_all();
}

// Returns at once when the end came before the call; false means the timeout passed first.
bool Driver::waitExited(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return exitedCv_.wait_for(lock, timeout, [&] { return exited_; });
}

void Driver::removeRunFiles() {
    if (!copiedConfigPath_.empty()) ::unlink(copiedConfigPath_.c_str());
    if (paramBuilder_) ::unlink(paramBuilder_->managementSocketPath.c_str());
    // The pidfile names the newest process; only the process it names may remove it.
    std::ifstream in(pidfilePath(paths_));
    pid_t recorded = -1;
    // Just the first number is compared: with pid_ 812, a pidfile that says "900 ..." is left for
    // the process it names.
    if (in >> recorded && recorded == pid_) ::unlink(pidfilePath(paths_).c_str());
}

// Blocks for up to twice stopTimeout. It must not run on the output thread, since that thread is
// the one that sets exited_.
void Driver::disconnect() {
    setState(DriverState::disconnecting);
    bool running, ended;
    {
        // Both answers are taken under one lock so that they describe the same moment.
        std::lock_guard lock(mutex_);
        running = launched_ && !exited_;
        ended = launched_ && exited_;
    }
    // openvpn has ended on its own already (say after refused credentials): the disconnect is done
    // at once, and the application learns that it is, as when it ends openvpn itself.
    if (ended) setState(DriverState::disconnected);
    if (!running) return;
    std::shared_ptr<ClientDriver> client;
    {
        std::lock_guard lock(mutex_);
        client = clientDriver_;
    }
    writeQuit();
    process_->signal(SIGTERM);
    // Waits for exited_ and not just for the process, so DNS is restored and the run files are
    // gone when this succeeds.
    if (!waitExited(paths_.stopTimeout)) {
        helperLog("openvpn did not stop within the timeout; killing it");
        process_->signal(SIGKILL);
        if (!waitExited(paths_.stopTimeout)) helperLog("[unexpected] openvpn survived SIGKILL");
    }
    if (client) client->disconnect();
}

void Driver::writeQuit() {
    // openvpn may have closed its end meanwhile: the write must fail with EPIPE, not raise
    // SIGPIPE in the helper. The signal is blocked for this thread and a pending one taken.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ::fcntl(process_->stdinFd(), F_SETFL, O_NONBLOCK);
    ssize_t n;
    // With O_NONBLOCK a full pipe fails at once instead of hanging the disconnect. Other failures
    // are ignored because SIGTERM follows.
    while ((n = ::write(process_->stdinFd(), ":quit", 5)) < 0 && errno == EINTR) {
    }
    if (n < 0 && errno == EPIPE) {
        // The zero timeout makes this a mere check. It comes before the old mask is restored,
        // because a SIGPIPE still pending would be delivered at that point.
        const timespec none{0, 0};
        ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Counts reconnecting events that follow one another without a connected or exiting between them.
// An exiting event changes just the counter: disconnected is reported when the process itself has
// ended.
void Driver::clientDriverStateChange(const StateCommand& command) {
    helperLog(std::string("clientDriverStateChange: ") + toString(command.state));
    bool timeout = false;
    switch (command.state) {
        case StateCommand::State::exiting:
        case StateCommand::State::connected:
            helperLog("clearReconnectCount");
            currentReconnectTryCount_ = 0;
            break;
        case StateCommand::State::reconnecting:
            helperLog("increaseReconnectCount");
            // With a maximum of 3, the third reconnecting in a row sets the timeout and the count
            // starts again from 0.
            if (++currentReconnectTryCount_ >= maxReconnectTryCount) {
                currentReconnectTryCount_ = 0;
                timeout = true;
            }
            break;
        case StateCommand::State::unknown:
            break;
    }
    if (timeout && reconnectTimeoutHandler) reconnectTimeoutHandler();
    if (command.state == StateCommand::State::reconnecting) {
        setState(DriverState::reconnecting);
    } else if (command.state == StateCommand::State::connected) {
        setState(DriverState::connected);
        // The address assigned to this end of the tunnel (openvpn's local address field).
        withDelegate([&](DriverDelegate& d) { d.driverAssignIp(command.localIp, identifier_); });
    }
}

void Driver::clientDriverDataUsage(std::int64_t bytesIn, std::int64_t bytesOut) {
    {
        std::lock_guard lock(mutex_);
        // The new figures replace the old ones; nothing is added up here.
        dataUsage_ = {bytesIn, bytesOut};
    }
    withDelegate([&](DriverDelegate& d) { d.driverDataUsage(bytesIn, bytesOut); });
}

// Reports the error and leaves openvpn running; its end is still handled by processOVPNOutput.
void Driver::clientDriverFailed() { setState(DriverState::error); }

// Runs the DNS tool and waits for it. Errors become a false result, because an exception leaving
// the output thread would end the whole helper.
bool Driver::restoreResolver(const HelperPaths& paths) {
    try {
        const StaticCode tool = verifiedProgram(paths.dnsManagerPath);
        const ChildProcess child =
            ChildProcess::spawn(tool.fd(), {paths.dnsManagerPath, "restore"}, {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"});
        // One deadline covers both reading and waiting: of 5 seconds, a read phase of 3 leaves 2
        // for the exit.
        const auto deadline = std::chrono::steady_clock::now() + paths.stopTimeout;
        auto left = [&] {
            return std::max(std::chrono::milliseconds(0),
                            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        };
        // The tool writes its log lines to standard error, and nothing to its output.
        std::string text;
        char buf[1024];
        // The size limit keeps a talkative tool from filling memory.
        while (text.size() < 16384 && waitReadable(child.stderrFd(), left())) {
            const ssize_t n = ::read(child.stderrFd(), buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
        }
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) helperLog("DNS tool: " + line);
        if (!waitReadable(child.pidfd(), left())) {
            helperLog("The DNS tool did not end in time; killing it");
            child.signal(SIGKILL);
        }
        const siginfo_t ended = child.wait();
        // si_status alone is not enough: for a killed process it holds the signal number, so
        // si_code must say that the tool exited by itself.
        const bool ok = ended.si_code == CLD_EXITED && ended.si_status == 0;
        if (!ok) helperLog("Restoring the resolver failed (status " + std::to_string(ended.si_status) + ")");
        return ok;
    } catch (const std::exception& e) {
        helperLog(std::string("Cannot run the DNS tool to restore the resolver: ") + e.what());
        return false;
    }
}

// Ends an openvpn left by an earlier run of the helper and clears the run folder. It removes run
// files whatever connection they belong to, so it must be called while no Driver has a tunnel.
void Driver::killLeftovers(const HelperPaths& paths) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string pidfile = pidfilePath(paths);
    std::ifstream in(pidfile);
    pid_t pid = -1;
    unsigned long long startTime = 0;
    // Rules out 1, the init process, as well as zero and negative numbers, which name no single
    // process.
    if (in >> pid && pid > 1) {
        in >> startTime;  // absent in pidfiles of older versions
        // Opened before the checks, so the signals below go to this process and not to a later one
        // with the same number.
        int pidfd = pidfdOpen(pid);
        if (pidfd >= 0) {
            const std::string exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
            const std::string ours = fs::weakly_canonical(paths.ovpnPath, ec).string();
            // A reinstall replaces the executable: the kernel then names the old one "(deleted)".
            const bool sameProgram = !exe.empty() && (exe == ours || exe == ours + " (deleted)");
            const bool sameProcess = startTime == 0 || processStartTime(pid) == startTime;
            // The /proc entries were read by number. If this process is still there, the number
            // was not reused meanwhile and they describe it.
            if (sameProgram && sameProcess && pidfdSignal(pidfd, 0) == 0) {
                helperLog("Killed current process");
                helperLog("Leftover openvpn: pid " + std::to_string(pid));
                pidfdSignal(pidfd, SIGTERM);
                // The leftover is not this helper's child, so its end is awaited through the pidfd
                // instead of waitpid.
                if (!waitReadable(pidfd, paths.stopTimeout)) pidfdSignal(pidfd, SIGKILL);
            }
            ::close(pidfd);
        }
    }
    fs::remove(pidfile, ec);
    // With the error code, an unreadable or absent folder gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(paths.runDirectory, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("mgmt-", 0) == 0 || name.rfind("config-", 0) == 0) fs::remove(entry.path(), ec);
    }
}

}  // namespace OvpnBridgeKit
