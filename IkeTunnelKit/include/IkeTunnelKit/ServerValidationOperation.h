#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IkeTunnelKit/VPNOperationError.h"
#include "dispatch/DispatchQueue.h"
#include "dispatch/WakeEvent.h"
#include "time/Scheduler.h"

namespace IkeTunnelKit {

class ServerValidationOperation;

class ServerValidationOperationDelegate {
public:
    virtual ~ServerValidationOperationDelegate() = default;
    // The operation has reported its result (it may be told more than once; removal is by identity).
    virtual void operationDidFinish(const ServerValidationOperation& operation) = 0;
};

// One check that a server is one of the organisation's gateways: a TLS connection to port 4443 of
// the server's IP address whose certificate chain must verify against the one expected root
// certificate (no other trust anchor, the system's roots included), end in that root, and name the
// server's IP address among the leaf's IP subject names. The check never sends a request: the
// handshake is broken off as soon as the chain has been judged. The loopback address "127.0.0.1"
// passes without any traffic. The whole check is bounded by kRequestTimeout on the scheduler.
//
// The completion runs exactly once: inline, before make() returns, for "127.0.0.1" and for text
// that is no IP address; otherwise on the delegate queue. Later events (a late I/O result after
// the time-out, a second judgement) call nothing.
class ServerValidationOperation : public std::enable_shared_from_this<ServerValidationOperation> {
public:
    enum class Exception {
        invalidServerIdentity = 0,   // the chain does not verify against the anchor, or does not end in it
        missingValidationUrl = 1,    // no check address can be formed (not an IP address, no delegate)
        missingLocalAnchorCert = 2,  // the expected root cannot be read or used as the anchor
        missingServerIdentity = 3,   // the server presented no certificate
        serverUnreachable = 4,       // no TLS answer: refused, reset, silent until the time-out
    };
    static constexpr const char* kErrorDomain = "IkeTunnelKit.ServerValidationOperation.Exception";

    // Success, or a failure with one case (invalidServerIdentity may carry the verifier's text).
    struct Result {
        std::optional<Exception> failure;
        std::optional<std::string> detail;

        static Result success() { return {}; }
        static Result failed(Exception e, std::optional<std::string> detail = std::nullopt) { return {e, std::move(detail)}; }
        bool ok() const { return !failure.has_value(); }
        std::string description() const;
        VPNOperationError error() const;  // for a failure
        bool operator==(const Result&) const = default;
    };
    using CompletionHandler = std::function<void(const Result&)>;

    static constexpr int kPort = 4443;
    static constexpr std::chrono::milliseconds kRequestTimeout{7000};

    struct Environment {
        std::vector<std::uint8_t> expectedRootCA;  // DER
        platform::Scheduler* scheduler = nullptr;
        std::shared_ptr<platform::DispatchQueue> delegateQueue;
    };

    // Makes the operation and starts it at once.
    static std::shared_ptr<ServerValidationOperation> make(std::string serverIp, CompletionHandler completionHandler,
                                                           std::weak_ptr<ServerValidationOperationDelegate> delegate,
                                                           Environment environment);
    ~ServerValidationOperation();
    ServerValidationOperation(const ServerValidationOperation&) = delete;
    ServerValidationOperation& operator=(const ServerValidationOperation&) = delete;

    const std::string& serverIp() const { return serverIp_; }
    // True once the result has been reported.
    bool isFinished() const;

    // Reports `result`: logs it, calls the completion if it has not run yet (then drops it), tells
    // the delegate. Any thread.
    void handle(const Result& result);

private:
    struct Io;
    ServerValidationOperation(std::string serverIp, CompletionHandler completionHandler,
                              std::weak_ptr<ServerValidationOperationDelegate> delegate, Environment environment);
    void start();
    void runConnection();
    void post(const Result& result);
    Result judge(void* storeContext) const;

    std::weak_ptr<ServerValidationOperationDelegate> delegate_;
    std::string serverIp_;
    Environment env_;
    mutable std::mutex mutex_;
    CompletionHandler completionHandler_;
    bool finished_ = false;
    platform::Scheduler::TimerId timer_ = platform::Scheduler::kNoTimer;
    std::optional<platform::WakeEvent> cancel_;  // the I/O thread polls it; woken on time-out
};

}  // namespace IkeTunnelKit
