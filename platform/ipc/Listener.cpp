#include "ipc/Listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <system_error>
#include <thread>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77  // Linux 6.5; older headers lack it
#endif

namespace platform::ipc {
namespace {
std::system_error sysError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// One small frame on a socket nothing was written to yet: it fits the send buffer whole, so it is
// written without waiting, or not at all.
void sendNotice(int fd, const RemoteError& notice) {
    Message m;
    m.type = Message::Type::reply;
    m.error = notice;
    try {
        const std::string frame = encodeFrame(encodeMessage(m), kMaxFrameSize);
        [[maybe_unused]] ssize_t n = ::send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    } catch (const std::exception&) {
    }
}
}  // namespace

PeerCredentials PeerCredentials::fromSocket(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) throw sysError("SO_PEERCRED");
    PeerCredentials p;
    p.pid = cred.pid;
    p.uid = cred.uid;
    p.gid = cred.gid;
    int pidfd = -1;
    len = sizeof(pidfd);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &len) != 0 || pidfd < 0) {
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, cred.pid, 0));
    }
    if (pidfd >= 0) p.pidfd = std::make_shared<const UniqueFd>(pidfd);
    std::vector<gid_t> groups(64);
    for (int attempt = 0;; ++attempt) {
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) break;
        if (errno != ERANGE || attempt > 0) throw sysError("SO_PEERGROUPS");
        groups.resize(len / sizeof(gid_t));  // the kernel says how much it needs
    }
    groups.resize(len / sizeof(gid_t));
    p.groups = std::move(groups);
    return p;
}

// Sockets held per uid and in all; a slot is released when its token is destroyed (refusal, or the
// end of the admitted connection).
struct Listener::Slots : std::enable_shared_from_this<Listener::Slots> {
    std::mutex mutex;
    std::condition_variable admissionsDone;
    std::size_t admissionsRunning = 0;
    std::map<uid_t, std::size_t> perUid;
    std::size_t total = 0;

    std::shared_ptr<void> take(uid_t uid, std::size_t maxPerUid, std::size_t maxTotal) {
        std::lock_guard lock(mutex);
        if (total >= maxTotal || perUid[uid] >= maxPerUid) return nullptr;
        ++total;
        ++perUid[uid];
        // Not null, so that the token tests true; it owns nothing.
        return std::shared_ptr<void>(static_cast<void*>(this), [self = shared_from_this(), uid](void*) {
            std::lock_guard lock(self->mutex);
            --self->total;
            if (--self->perUid[uid] == 0) self->perUid.erase(uid);
        });
    }
};

Listener::Listener(Options options, Admission admit, Accepted accepted)
    : options_(std::move(options)),
      admit_(std::move(admit)),
      accepted_(std::move(accepted)),
      slots_(std::make_shared<Slots>()) {
    options_.connection.bindToPeerProcess = true;
}

Listener::~Listener() {
    if (socket_.valid()) {
        struct stat st{};
        if (::lstat(options_.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(options_.path.c_str());
    }
}

void Listener::start() {
    sockaddr_un addr{};
    if (options_.path.size() >= sizeof(addr.sun_path)) {
        throw std::system_error(ENAMETOOLONG, std::generic_category(), options_.path);
    }
    struct stat st{};
    if (::lstat(options_.path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            throw std::system_error(EEXIST, std::generic_category(), "not a socket: " + options_.path);
        }
        ::unlink(options_.path.c_str());
    }
    // Bound and listening under a temporary name first, then renamed into place: a socket that
    // appears at the path always accepts.
    const std::string staging = options_.path + ".new";
    if (staging.size() >= sizeof(addr.sun_path)) throw std::system_error(ENAMETOOLONG, std::generic_category(), staging);
    ::unlink(staging.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw sysError("socket");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, staging.c_str(), staging.size() + 1);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) throw sysError("bind " + staging);
    // Accepted sockets inherit it: the writer of every byte a peer sends is recorded from the
    // start, even of bytes sent before the accept.
    int one = 1;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) != 0) throw sysError("SO_PASSCRED");
    if (::chmod(staging.c_str(), options_.socketMode) != 0 || ::listen(fd.get(), 16) != 0 ||
        ::rename(staging.c_str(), options_.path.c_str()) != 0) {
        auto error = sysError("listen " + options_.path);
        ::unlink(staging.c_str());
        throw error;
    }
    wake_.emplace();
    socket_ = std::move(fd);
}

void Listener::run() {
    while (!stopping_->load()) {
        pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_ ? wake_->fd() : -1, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        UniqueFd client(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client.valid()) continue;
        PeerCredentials peer;
        try {
            peer = PeerCredentials::fromSocket(client.get());
        } catch (const std::system_error&) {
            continue;
        }
        auto slot = slots_->take(peer.uid, options_.maxConnectionsPerUid, options_.maxConnections);
        if (!slot) continue;  // over the limit: closed unread
        try {
            // The thread may outlive the listener: it holds copies of what it needs.
            {
                std::lock_guard lock(slots_->mutex);
                ++slots_->admissionsRunning;
            }
            std::thread([admit = admit_, accepted = accepted_, options = options_.connection, stopping = stopping_,
                         slots = slots_, client = std::move(client), peer = std::move(peer),
                         slot = std::move(slot)]() mutable {
                struct Done {
                    Slots& slots;
                    ~Done() {
                        std::lock_guard lock(slots.mutex);
                        --slots.admissionsRunning;
                        slots.admissionsDone.notify_all();
                    }
                } done{*slots};
                Verdict verdict(false);
                try {
                    if (admit) verdict = admit(peer);
                } catch (...) {
                    verdict = Verdict(false);
                }
                if (!verdict.admitted && verdict.notice) sendNotice(client.get(), *verdict.notice);
                if (!verdict.admitted || stopping->load()) return;  // closed here, before anything was read from it
                auto connection = Connection::adopt(std::move(client), std::move(peer), options);
                connection->holdUntilFinished(std::move(slot));
                if (accepted) accepted(connection);
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(slots_->mutex);
            --slots_->admissionsRunning;
            continue;  // no thread to admit it on: refused
        }
    }
    // No admission outlives run(): after it returns, neither callback runs again.
    std::unique_lock lock(slots_->mutex);
    slots_->admissionsDone.wait(lock, [&] { return slots_->admissionsRunning == 0; });
}

void Listener::stop() {
    stopping_->store(true);
    if (wake_) wake_->wake();
}

}  // namespace platform::ipc
