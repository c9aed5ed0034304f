#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "dispatch/WakeEvent.h"
#include "ipc/Connection.h"
#include "ipc/PeerCredentials.h"
#include "ipc/UniqueFd.h"

namespace platform::ipc {

// The listening end: a Unix-domain stream socket at a path. Every accepted socket has its peer
// credentials read first; `admit` decides on them before a single byte is read from the peer, and
// a refused peer's socket is closed at once (after the refusal's notice, if it has one). Admitted sockets become Connections handed to
// `accepted` (not yet resumed), bound to the admitted process (Connection::Options).
//
// `admit` may be slow (it hashes the caller's executable), so each one runs on a thread of its
// own and the accept loop goes on. What one user can hold is bounded: at most
// `maxConnectionsPerUid` sockets of one uid, waiting for admission or admitted and still open,
// and `maxConnections` in all; a socket over either limit is closed unread.
class Listener {
public:
    // What `admit` decides: admitted or not; a refusal may carry a notice, one error frame (a reply
    // with id 0) written to the peer before its socket is closed, still without reading from it.
    struct Verdict {
        Verdict(bool admitted) : admitted(admitted) {}  // NOLINT: a plain yes or no converts
        static Verdict refused(RemoteError notice) {
            Verdict v(false);
            v.notice = std::move(notice);
            return v;
        }
        bool admitted = false;
        std::optional<RemoteError> notice;
    };
    using Admission = std::function<Verdict(const PeerCredentials&)>;
    using Accepted = std::function<void(std::shared_ptr<Connection>)>;

    struct Options {
        std::string path;
        mode_t socketMode = 0666;  // who may connect is decided by `admit`, not by the mode
        Connection::Options connection;
        std::size_t maxConnectionsPerUid = 16;
        std::size_t maxConnections = 128;
    };

    Listener(Options options, Admission admit, Accepted accepted);
    ~Listener();

    // Creates the socket, replacing a stale socket file left at the path (never any other kind of
    // file); throws std::system_error.
    void start();
    // Accepts on the calling thread until stop(); returns when the admissions it started have
    // ended (a socket whose admission ends after stop() is closed, not handed over).
    void run();
    // Makes run() return; safe from any thread.
    void stop();
    const std::string& path() const { return options_.path; }

private:
    struct Slots;

    Options options_;
    Admission admit_;
    Accepted accepted_;
    UniqueFd socket_;
    std::optional<platform::WakeEvent> wake_;  // made by start(); stop() wakes run() with it
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Slots> slots_;
};

}  // namespace platform::ipc
