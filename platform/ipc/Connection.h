#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/Frame.h"
#include "ipc/Interface.h"
#include "ipc/Message.h"
#include "ipc/PeerCredentials.h"
#include "ipc/UniqueFd.h"

namespace platform::ipc {

// The answer to a call: a result object, or an error.
struct Result {
    nlohmann::json value = nlohmann::json::object();
    std::optional<RemoteError> error;
};

// One end of a connection: frames out, frames in, calls both ways.
//
// Life cycle: made by Listener (accepted side) or connectTo (calling side); configure the
// exported interface and the invalidation handler, then resume(), which starts the reader thread.
// Incoming calls run their handlers on that thread, one at a time in arrival order (handlers that
// need another queue move there themselves). The connection ends when the peer closes, on any
// framing or protocol fault, on a send that cannot complete within the send timeout, or through
// invalidate(); then the invalidation handler runs once, and pending calls are answered with
// connectionClosed (or with the error of the listening end's refusal notice, when it sent one).
// The reader thread keeps the object alive until it has ended.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    struct Options {
        std::size_t maxFrameSize = kMaxFrameSize;
        // A peer that stops reading must not stall the sender for ever.
        std::chrono::milliseconds sendTimeout = std::chrono::seconds(5);
        // Every received frame must come from the process whose credentials were read at accept
        // (SO_PASSCRED: the kernel names the writer of each read), and that process must still
        // be alive; anything else ends the connection. A forked child or any other holder of the
        // socket is cut off at its first byte. The listening end sets this.
        bool bindToPeerProcess = false;
    };

    // Connects to the listener at `path`; throws std::system_error.
    static std::shared_ptr<Connection> connectTo(const std::string& path, Options options);
    static std::shared_ptr<Connection> connectTo(const std::string& path) { return connectTo(path, Options{}); }
    // Takes over an accepted socket whose peer credentials were read at accept.
    static std::shared_ptr<Connection> adopt(UniqueFd fd, PeerCredentials peer, Options options);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setExportedInterface(std::shared_ptr<const Interface> interface);
    void setInvalidationHandler(std::function<void()> handler);
    void resume();

    // One-way call; false when the connection has ended or the frame could not be sent.
    bool send(const std::string& selector, nlohmann::json args = nlohmann::json::object());
    // Call with an answer; `onReply` runs once on the reader thread (or at once with
    // connectionClosed when the connection has already ended).
    void call(const std::string& selector, nlohmann::json args, std::function<void(const Result&)> onReply);

    void invalidate();
    bool isValid() const { return !closed_.load(); }
    const PeerCredentials& peer() const { return peer_; }
    // The socket, for handing it on (tests pass it to a child process).
    int nativeHandle() const { return fd_.get(); }
    // Kept until the connection has ended, then released (the listener's connection count).
    void holdUntilFinished(std::shared_ptr<void> token);

private:
    friend class Responder;
    Connection(UniqueFd fd, PeerCredentials peer, Options options);
    enum class Written { sent, tooLarge, broken };
    bool write(const Message& message);
    Written writeFrame(const Message& message);
    void readLoop();
    // One read; with the peer binding, refuses bytes written by any other process.
    ssize_t receive(char* buffer, std::size_t size);
    void handle(Message message);
    void finish();
    // What a call the connection can no longer carry is answered with: the other end's refusal
    // notice when one came, else connectionClosed. Under stateMutex_.
    RemoteError endError() const;

    UniqueFd fd_;
    PeerCredentials peer_;
    Options options_;
    std::mutex sendMutex_;
    std::mutex stateMutex_;
    std::shared_ptr<const Interface> interface_;
    std::function<void()> invalidationHandler_;
    std::shared_ptr<void> finishToken_;
    std::map<std::uint64_t, std::function<void(const Result&)>> pending_;
    std::uint64_t nextId_ = 1;
    std::optional<RemoteError> refusal_;  // the other end's refusal notice, if it sent one
    std::atomic<bool> closed_{false};
    std::atomic<bool> resumed_{false};
};

}  // namespace platform::ipc
