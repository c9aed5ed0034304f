#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "ipc/Connection.h"
#include "ipc/PeerCredentials.h"
#include "ipc/UniqueFd.h"

namespace platform::ipc {

// The listening end: a Unix-domain stream socket at a path. Every accepted socket has its peer
// credentials read first; `admit` decides on them before a single byte is read from the peer, and
// a refused peer's socket is closed at once. Admitted sockets become Connections handed to
// `accepted` (not yet resumed).
class Listener {
public:
    using Admission = std::function<bool(const PeerCredentials&)>;
    using Accepted = std::function<void(std::shared_ptr<Connection>)>;

    struct Options {
        std::string path;
        mode_t socketMode = 0666;  // who may connect is decided by `admit`, not by the mode
        Connection::Options connection;
    };

    Listener(Options options, Admission admit, Accepted accepted);
    ~Listener();

    // Creates the socket, replacing a stale socket file left at the path (never any other kind of
    // file); throws std::system_error.
    void start();
    // Accepts on the calling thread until stop().
    void run();
    // Makes run() return; safe from any thread.
    void stop();
    const std::string& path() const { return options_.path; }

private:
    Options options_;
    Admission admit_;
    Accepted accepted_;
    UniqueFd socket_;
    UniqueFd wake_;  // eventfd that stop() signals
    std::atomic<bool> stopping_{false};
};

}  // namespace platform::ipc
