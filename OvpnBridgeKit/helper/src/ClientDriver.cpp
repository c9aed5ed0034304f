/*
 * Talks to openvpn over its management socket on one background thread and turns what it reads
 * into delegate calls. connect() starts the thread once; run() opens the Unix socket, then loops:
 * release a hold that is due, send the queue, poll, split the input into lines and pass them to
 * processMessage(). Commands go out through msgQueue_, which other threads may also fill under its
 * lock. wake_ interrupts the poll for new messages and for stopping, and finished_ tells
 * waitFinished() that the thread's work is over.
 */
#include "OvpnBridgeKit/ClientDriver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "OvpnBridgeKit/HelperLog.h"

namespace OvpnBridgeKit {
namespace {
constexpr std::size_t kReadChunk = 1024;
// A management line longer than this is not something openvpn sends; drop it rather than grow.
constexpr std::size_t kMaxLineLength = 64 * 1024;
}  // namespace

ClientDriver::ClientDriver(std::string socketPath, std::string configPath, std::string username,
                           std::optional<std::string> password)
    : socketPath_(std::move(socketPath)),
      configPath_(std::move(configPath)),
      username_(std::move(username)),
      password_(std::move(password)) {}

ClientDriver::~ClientDriver() {
    // Comes before the join: the poll in run() may have no timeout, so without the stop flag and
    // the wake the join could wait forever.
    disconnect();
    if (clientThread_.joinable()) {
        if (clientThread_.get_id() == std::this_thread::get_id()) {
            clientThread_.detach();
        } else {
            clientThread_.join();
        }
    }
}

void ClientDriver::connect() {
    if (started_.exchange(true)) return;
    clientThread_ = std::thread([this] { run(); });
}

void ClientDriver::disconnect() {
    // The flag is set before the wake. The other way round, the thread could wake, find the flag
    // still false and go back to a poll that nothing ends.
    stopping_.store(true);
    wake_.wake();
}

void ClientDriver::addMessageToQueue(std::string message) {
    {
        std::lock_guard lock(msgQueueLock_);
        msgQueue_.push_back(std::move(message));
    }
    wake_.wake();
}

template <typename F>
void ClientDriver::withDelegate(F&& f) {
    if (auto d = delegate_.lock()) f(*d);
}

void ClientDriver::processMessage(const std::string& line) {
    switch (parseOvpnCommand(line)) {
        case OvpnCommand::hold: {
            // ">HOLD:Waiting for hold release:N": after a failed attempt openvpn skips its own rest
            // of N seconds and expects the client to take it; released at once, a server that
            // refuses at once would be tried again without pause.
            const auto colon = line.rfind(':');
            long seconds = 0;
            // Only one to five digits after the last colon are accepted, so stol cannot overflow;
            // anything else leaves 0, an immediate release. "release:10" gives a rest of 10
            // seconds, "release:600" is capped at 300.
            if (colon != std::string::npos && colon + 1 < line.size() && line.size() - colon <= 6 &&
                line.find_first_not_of("0123456789", colon + 1) == std::string::npos)
                seconds = std::stol(line.substr(colon + 1));
            if (seconds <= 0) {
                // A rest still pending from an earlier hold is dropped, or run() would queue a
                // second release for it.
                releaseHoldAt_.reset();
                releaseHold();
            } else {
                const auto wait = std::chrono::seconds(std::min(seconds, 300L));
                releaseHoldAt_ = std::chrono::steady_clock::now() + wait;
            }
            break;
        }
        case OvpnCommand::state:
            if (auto c = StateCommand::parse(line)) withDelegate([&](auto& d) { d.clientDriverStateChange(*c); });
            break;
        case OvpnCommand::password:
            if (auto c = PasswordCommand::parse(line)) onPassword(*c);
            break;
        case OvpnCommand::byteCount:
            if (auto c = ByteCountCommand::parse(line)) {
                withDelegate([&](auto& d) { d.clientDriverDataUsage(c->bytesIn, c->bytesOut); });
            }
            break;
        case OvpnCommand::unknown:
            break;
    }
}

void ClientDriver::releaseHold() {
    // The queue keeps this order, so state and byte count reports are switched on before openvpn
    // is let go.
    addMessageToQueue("state on\r\n");
    addMessageToQueue("bytecount 1\r\n");
    addMessageToQueue("hold release\r\n");
}

void ClientDriver::onPassword(const PasswordCommand& command) {
    if (command.state == PasswordCommand::PasswordState::authError) {
        withDelegate([](auto& d) { d.clientDriverFailed(); });
        return;
    }
    // Each value becomes part of a command that ends at a line break; one inside the value would
    // end it early and have the rest read as another command.
    if (!isSafeAuthData(username_) || (password_ && !isSafeAuthData(*password_))) {
        helperLog("Credentials contain a line break or NUL; not sent");
        withDelegate([](auto& d) { d.clientDriverFailed(); });
        return;
    }
    addMessageToQueue(usernameLine(username_));
    if (password_) addMessageToQueue(passwordLine(*password_));
}

void ClientDriver::flushQueue(int fd) {
    for (;;) {
        std::string message;
        {
            // Held only to take one message, so a slow send never blocks a thread that is
            // queueing.
            std::lock_guard lock(msgQueueLock_);
            if (msgQueue_.empty()) return;
            message = std::move(msgQueue_.front());
            msgQueue_.pop_front();
        }
        std::size_t done = 0;
        while (done < message.size()) {
            ssize_t n = ::send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the read side notices the end of the connection
            done += static_cast<std::size_t>(n);
        }
    }
}

bool ClientDriver::waitFinished(std::chrono::milliseconds timeout) {
    if (!started_.load()) return false;
    std::unique_lock lock(finishedMutex_);
    return finishedCv_.wait_for(lock, timeout, [&] { return finished_; });
}

void ClientDriver::run() {
    // Its destructor runs on each return from run(), after the last delegate call made there, so
    // once waitFinished() returns true no further callback comes from this thread.
    struct MarkFinished {
        ClientDriver* self;
        ~MarkFinished() {
            {
                std::lock_guard lock(self->finishedMutex_);
                self->finished_ = true;
            }
            self->finishedCv_.notify_all();
        }
    } markFinished{this};
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    bool connected = fd >= 0 && socketPath_.size() < sizeof(addr.sun_path);
    if (connected) {
        std::memcpy(addr.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    if (!connected) {
        if (fd >= 0) ::close(fd);
        helperLog("Management connection to " + socketPath_ + " failed: " + std::strerror(errno));
        if (!stopping_.load()) withDelegate([](auto& d) { d.clientDriverFailed(); });
        return;
    }
    std::string pending;
    char buf[kReadChunk];
    bool failed = false;
    while (!stopping_.load()) {
        int timeout = -1;
        if (releaseHoldAt_) {
            // Rounded up: 0.4 ms left becomes a wait of 1 ms instead of 0, which would count as
            // due too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*releaseHoldAt_ -
                                                                           std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                releaseHoldAt_.reset();
                releaseHold();
            } else {
                timeout = static_cast<int>(left.count());
            }
        }
        // Follows the release above so that its commands leave in this pass. A message queued
        // after this flush has also signalled wake_, so the poll below returns and the next pass
        // sends it.
        flushQueue(fd);
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (fds[1].revents & POLLIN) wake_.drain();
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;  // openvpn closed the interface (it is exiting): no report
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (;;) {
            // Either character ends a line, and the empty piece between "\r" and "\n" is skipped.
            // From "abc\r\nde" only "abc" is processed; "de" stays in pending until its line end
            // arrives.
            std::size_t end = pending.find_first_of("\r\n", start);
            if (end == std::string::npos) break;
            if (end > start) processMessage(pending.substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
        if (pending.size() > kMaxLineLength) pending.clear();
    }
    ::close(fd);
    if (failed && !stopping_.load()) withDelegate([](auto& d) { d.clientDriverFailed(); });
}

}  // namespace OvpnBridgeKit
