/*
 * Carries calls and replies as frames over a Unix stream socket, in both directions. call() files
 * its callback in pending_ under an id and writes the frame; a detached reader thread, started by
 * resume(), decodes what arrives and either runs the matching callback or passes a call to the
 * exported Interface, whose handler answers through a Responder. When reading ends, finish() fails
 * whatever is still pending and runs the invalidation handler. stateMutex_ guards the callbacks,
 * handlers and refusal, and is released before a callback runs; sendMutex_ keeps frames whole.
 */
#include "ipc/Connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::ipc {
namespace {

std::system_error sysError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::shared_ptr<Connection> Connection::connectTo(const std::string& path, Options options) {
    sockaddr_un addr{};
    // The path is copied with its terminating null, so it must be shorter than the array.
    if (path.size() >= sizeof(addr.sun_path)) throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw sysError("socket");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) throw sysError("connect " + path);
    PeerCredentials peer = PeerCredentials::fromSocket(fd.get());
    return adopt(std::move(fd), std::move(peer), options);
}

// Hands out a shared_ptr from the start, because resume() and handle() call shared_from_this().
std::shared_ptr<Connection> Connection::adopt(UniqueFd fd, PeerCredentials peer, Options options) {
    return std::shared_ptr<Connection>(new Connection(std::move(fd), std::move(peer), options));
}

Connection::Connection(UniqueFd fd, PeerCredentials peer, Options options)
    : fd_(std::move(fd)), peer_(std::move(peer)), options_(options) {
    // Splits the milliseconds: 2500 becomes 2 s and 500000 µs. When the time passes, a blocked
    // send() fails and writeFrame() treats the connection as broken.
    timeval tv{};
    tv.tv_sec = options_.sendTimeout.count() / 1000;
    tv.tv_usec = (options_.sendTimeout.count() % 1000) * 1000;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (options_.bindToPeerProcess) {
        int one = 1;
        ::setsockopt(fd_.get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof(one));
    }
}

void Connection::holdUntilFinished(std::shared_ptr<void> token) {
    // finish() sets closed_ before it takes this lock, so a token is either stored in time for
    // finish() to release it or not stored at all.
    std::lock_guard lock(stateMutex_);
    if (closed_.load()) return;  // released at once
    finishToken_ = std::move(token);
}

ssize_t Connection::receive(char* buffer, std::size_t size) {
    // Without the binding, bytes are taken as they come; with it, each read must carry credentials
    // that name the peer's process.
    if (!options_.bindToPeerProcess) return ::recv(fd_.get(), buffer, size, 0);
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // The kernel never joins bytes of two writers in one read when credentials are passed.
    ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) return n;
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors are not part of this protocol; close whatever was pushed on us.
            const auto count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                ::close(fd);
            }
        }
    }
    // Signal 0 delivers nothing and only tests that the process exists. The pid comparison is not
    // enough alone, since the number can be reused once the peer has exited; the pidfd stays tied
    // to the original process. So bytes read after the peer's exit are refused too.
    const bool alive = peer_.pidfd && ::syscall(SYS_pidfd_send_signal, peer_.pidfd->get(), 0, nullptr, 0) == 0;
    if (!sender || sender->pid != peer_.pid || !alive) {
        errno = EPERM;
        return -1;
    }
    return n;
}

Connection::~Connection() = default;

void Connection::setExportedInterface(std::shared_ptr<const Interface> interface) {
    std::lock_guard lock(stateMutex_);
    interface_ = std::move(interface);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard lock(stateMutex_);
    invalidationHandler_ = std::move(handler);
}

void Connection::resume() {
    // Only the first call starts a reader. Set the interface and the invalidation handler before
    // it: a call that arrives with no interface is answered with unknownSelector, and a handler
    // set after finish() has run is not called.
    if (resumed_.exchange(true)) return;
    // The thread holds a reference, so the connection lives until the reader ends, even when its
    // other owners let go.
    std::thread([self = shared_from_this()] { self->readLoop(); }).detach();
}

bool Connection::write(const Message& message) { return writeFrame(message) == Written::sent; }

Connection::Written Connection::writeFrame(const Message& message) {
    if (closed_.load()) return Written::broken;
    std::string frame;
    try {
        frame = encodeFrame(encodeMessage(message), options_.maxFrameSize);
    } catch (const FrameError&) {
        return Written::tooLarge;  // an oversized message is not sent; the connection stays usable
    }
    // Held until the whole frame is out, because send() may take it in pieces and another thread's
    // frame must not land between them.
    std::lock_guard lock(sendMutex_);
    std::size_t done = 0;
    while (done < frame.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        ssize_t n = ::send(fd_.get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Stalled or gone: a half-written frame would desynchronise the stream, so end it.
            ::shutdown(fd_.get(), SHUT_RDWR);
            return Written::broken;
        }
        done += static_cast<std::size_t>(n);
    }
    return Written::sent;
}

bool Connection::send(const std::string& selector, nlohmann::json args) {
    Message m;
    m.type = Message::Type::call;
    m.selector = selector;
    m.args = std::move(args);
    return write(m);
}

void Connection::call(const std::string& selector, nlohmann::json args, std::function<void(const Result&)> onReply) {
    Message m;
    m.type = Message::Type::call;
    m.selector = selector;
    m.args = std::move(args);
    {
        std::lock_guard lock(stateMutex_);
        // Tested under the lock: finish() sets closed_ first and empties pending_ under the same
        // lock, so a callback filed here is still found by it. When already closed, the id stays 0
        // and nothing is written.
        if (!closed_.load()) {
            m.id = nextId_++;
            pending_[m.id] = onReply;
        }
    }
    const Written written = m.id == 0 ? Written::broken : writeFrame(m);
    // The other end went away before the call was written: the reader, which the shutdown in
    // writeFrame ends, answers it (with the other end's refusal notice, when one came first).
    if (written == Written::broken && m.id != 0 && resumed_.load()) return;
    if (written != Written::sent) {
        bool stillPending = false;
        // A call made after the reader has already ended (the other end refused and closed this
        // connection at once) gets the refusal notice too, when one came.
        RemoteError closed;
        {
            std::lock_guard lock(stateMutex_);
            // Whoever takes the entry out of pending_ runs the callback. If the reader took it
            // first, erase() returns 0 and this side stays silent, so the callback does not run
            // twice.
            stillPending = m.id == 0 || pending_.erase(m.id) != 0;
            closed = endError();
        }
        if (stillPending && onReply) {
            Result r;
            r.error = closed;
            onReply(r);
        }
    }
}

// Only shuts the socket down; that makes the reader's receive() return, and the reader then runs
// finish() on its own thread.
void Connection::invalidate() { ::shutdown(fd_.get(), SHUT_RDWR); }

void Connection::readLoop() {
    FrameDecoder decoder(options_.maxFrameSize);
    std::vector<char> buffer(16 * 1024);
    std::vector<std::string> frames;
    for (;;) {
        ssize_t n = receive(buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        frames.clear();
        try {
            decoder.feed(buffer.data(), static_cast<std::size_t>(n), frames);
            // Callbacks and interface handlers run right here on the reader thread. One that
            // blocks until another reply comes on this connection would wait for ever, as nobody
            // else reads it. An exception that leaves a reply callback also ends the connection.
            for (auto& f : frames) handle(decodeMessage(f));
        } catch (const std::exception&) {
            break;  // framing or protocol fault: the stream can no longer be trusted
        }
    }
    finish();
}

void Connection::handle(Message message) {
    if (message.type == Message::Type::reply) {
        std::function<void(const Result&)> onReply;
        {
            std::lock_guard lock(stateMutex_);
            if (message.id == 0) {
                // The other end refused this connection and closes it: its pending calls get the
                // reason instead of connectionClosed.
                if (message.error && !refusal_) refusal_ = *message.error;
                return;
            }
            auto it = pending_.find(message.id);
            if (it == pending_.end()) return;  // a reply to nothing we asked is ignored
            // Taken out under the lock and run after it, so the callback may make new calls, and a
            // second reply with the same id finds nothing.
            onReply = std::move(it->second);
            pending_.erase(it);
        }
        if (onReply) onReply(Result{std::move(message.args), std::move(message.error)});
        return;
    }
    std::shared_ptr<const Interface> interface;
    {
        std::lock_guard lock(stateMutex_);
        interface = interface_;
    }
    // The responder holds the connection weakly: a handler may keep it and answer later, and the
    // answer is dropped if the connection is gone by then.
    Responder responder(weak_from_this(), message.id);
    if (!interface) {
        responder.fail({ErrorCode::unknownSelector, "no interface exported", "", 0});
        return;
    }
    interface->dispatch(Call{message.selector, message.args, peer_, shared_from_this()}, responder);
}

void Connection::finish() {
    if (closed_.exchange(true)) return;
    ::shutdown(fd_.get(), SHUT_RDWR);
    // Everything is moved into locals under the lock and used after it, since callbacks may call
    // back into this object. Dropping interface_ also releases whatever its handlers captured.
    std::function<void()> handler;
    std::map<std::uint64_t, std::function<void(const Result&)>> pending;
    RemoteError closed;
    {
        std::lock_guard lock(stateMutex_);
        closed = endError();
        handler = std::move(invalidationHandler_);
        pending.swap(pending_);
        interface_.reset();
        finishToken_.reset();
    }
    // In order of id, all before the invalidation handler, which therefore runs when no call is
    // left waiting.
    for (auto& [id, onReply] : pending) {
        Result r;
        r.error = closed;
        if (onReply) onReply(r);
    }
    if (handler) handler();
}

// Reads refusal_, so both callers hold stateMutex_.
RemoteError Connection::endError() const {
    return refusal_ ? *refusal_ : RemoteError{ErrorCode::connectionClosed, "connection closed", "", 0};
}

Responder::Responder(std::weak_ptr<Connection> connection, std::uint64_t id)
    : connection_(std::move(connection)), id_(id) {}

void Responder::reply(nlohmann::json result) const {
    Message m;
    m.args = std::move(result);
    answer(std::move(m));
}

void Responder::fail(RemoteError error) const {
    Message m;
    m.error = std::move(error);
    answer(std::move(m));
}

void Responder::answer(Message m) const {
    // Id 0 marks a one-way send(), which gets no answer. Otherwise the first answer wins: if a
    // handler replies and then throws, the failure that dispatch() sends through the same
    // responder is dropped.
    if (id_ == 0 || std::exchange(*answered_, true)) return;
    if (auto c = connection_.lock()) {
        m.type = Message::Type::reply;
        m.id = id_;
        c->write(m);
    }
}

Interface& Interface::add(const std::string& selector, Permission permission, Handler handler) {
    // Adding a selector again replaces its entry.
    entries_[selector] = Entry{std::move(permission), std::move(handler)};
    return *this;
}

void Interface::dispatch(const Call& call, const Responder& responder) const {
    auto it = entries_.find(call.selector);
    if (it == entries_.end()) {
        responder.fail({ErrorCode::unknownSelector, "unknown selector: " + call.selector, "", 0});
        return;
    }
    const Entry& entry = it->second;
    // Checked before the handler sees the arguments; a permission without a check function refuses
    // everyone.
    if (!entry.permission.check || !entry.permission.check(call.peer)) {
        responder.fail({ErrorCode::notPermitted, "not permitted: " + entry.permission.name, "", 0});
        return;
    }
    try {
        entry.handler(call, responder);
    } catch (const ArgumentError& e) {
        responder.fail({ErrorCode::badArguments, e.what(), "", 0});
    } catch (const std::exception& e) {
        responder.fail({ErrorCode::failed, e.what(), "", 0});
    }
}

}  // namespace platform::ipc
