/*
 * Carries VICI packets over a Unix stream socket to charon. A constructed object is connected, and
 * the destructor closes the descriptor. Requests and event registrations hold mutex_ from the
 * write until their answer, so two such exchanges cannot mix; next() reads without that lock.
 * Codec errors are rethrown as TransportError, so callers of the socket handle one kind of
 * failure.
 */
#include "vpnprofile/ViciSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::vpnprofile::vici {

ViciSocket::ViciSocket(const std::string& path, std::chrono::milliseconds timeout) : timeout_(timeout) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because the copy below includes the terminating
    // zero.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) throw TransportError("bad VICI socket path: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw TransportError(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        // Saved first because close may overwrite errno. The close is needed here since the
        // destructor does not run for an object whose constructor throws.
        const int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw TransportError("cannot reach charon at " + path + ": " + std::strerror(err));
    }
}

ViciSocket::~ViciSocket() {
    if (fd_ >= 0) ::close(fd_);
}

// Wakes a thread blocked in a read on this socket. The descriptor stays open until the destructor,
// so its number cannot be reused under that thread.
void ViciSocket::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

void ViciSocket::send(const Packet& packet) {
    std::string bytes;
    try {
        bytes = encodePacket(packet);
    } catch (const CodecError& e) {
        throw TransportError(e.what());
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        // One call may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed peer into an error instead of a SIGPIPE that could end the process.
        const auto n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw TransportError(std::string("VICI write failed: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

void ViciSocket::readExactly(char* into, std::size_t n, std::chrono::steady_clock::time_point deadline, bool noDeadline) {
    std::size_t done = 0;
    while (done < n) {
        int waitMs = -1;
        if (!noDeadline) {
            // Recomputed on every round, so signals and partial reads do not extend the wait. Less
            // than a whole millisecond left counts as expired.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) throw TransportError("charon did not answer in time");
            waitMs = static_cast<int>(left.count());
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw TransportError(std::string("poll: ") + std::strerror(errno));
        if (r == 0) continue;  // the deadline check above ends the wait
        const auto got = ::recv(fd_, into + done, n - done, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes is the end of the stream, which also follows a local shutdown().
        if (got <= 0) throw TransportError("charon closed the VICI connection");
        done += static_cast<std::size_t>(got);
    }
}

// A timeout of zero or less waits without limit. Header and body share one deadline: with 5
// seconds, a header that takes 3 leaves 2 for the body.
Packet ViciSocket::receive(std::chrono::milliseconds timeout) {
    const bool noDeadline = timeout.count() <= 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned char header[4];
    readExactly(reinterpret_cast<char*>(header), 4, deadline, noDeadline);
    std::size_t length = 0;
    try {
        length = packetLength(header);
    } catch (const CodecError& e) {
        throw TransportError(e.what());
    }
    std::string body(length, '\0');
    readExactly(body.data(), length, deadline, noDeadline);
    try {
        return decodePacket(body);
    } catch (const CodecError& e) {
        throw TransportError(e.what());
    }
}

// Events that arrive before the response go to onEvent, or are dropped when it is empty. The
// handler runs on the calling thread with mutex_ held.
Message ViciSocket::request(const std::string& command, const Message& message, const EventHandler& onEvent,
                            std::chrono::milliseconds timeout) {
    std::lock_guard lock(mutex_);
    send({PacketType::cmdRequest, command, message});
    for (;;) {
        // The timeout applies to one packet, not to the whole request, so each event restarts it.
        // Zero selects the timeout given to the constructor.
        auto packet = receive(timeout.count() > 0 ? timeout : timeout_);
        switch (packet.type) {
            case PacketType::cmdResponse:
                return std::move(packet.message);
            case PacketType::cmdUnknown:
                throw TransportError("charon does not know the command " + command);
            case PacketType::event:
                if (onEvent) onEvent(packet);
                break;
            default:
                throw TransportError("unexpected VICI packet during " + command);
        }
    }
}

// False means charon does not know the event. Events that arrive ahead of the answer are skipped,
// not delivered.
bool ViciSocket::registerEvent(const std::string& event) {
    std::lock_guard lock(mutex_);
    send({PacketType::eventRegister, event, {}});
    for (;;) {
        auto packet = receive(timeout_);
        if (packet.type == PacketType::eventConfirm) return true;
        if (packet.type == PacketType::eventUnknown) return false;
        if (packet.type != PacketType::event) throw TransportError("unexpected VICI packet while registering " + event);
    }
}

bool ViciSocket::unregisterEvent(const std::string& event) {
    std::lock_guard lock(mutex_);
    send({PacketType::eventUnregister, event, {}});
    for (;;) {
        auto packet = receive(timeout_);
        if (packet.type == PacketType::eventConfirm) return true;
        if (packet.type == PacketType::eventUnknown) return false;
        // Events already on their way can precede the confirmation, so they do not count as an
        // error.
        if (packet.type != PacketType::event) throw TransportError("unexpected VICI packet while unregistering " + event);
    }
}

Packet ViciSocket::next(std::chrono::milliseconds timeout) { return receive(timeout); }

}  // namespace platform::vpnprofile::vici
