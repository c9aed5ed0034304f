/*
 * Checks that the server at an IP address presents a TLS certificate chain that ends in the
 * expected root and names that address. start() settles the simple cases directly; otherwise it
 * arms a timer and starts a thread that connects and begins a handshake. judge() reaches the
 * verdict inside that handshake, and post() carries it to the delegate queue. Timer and thread
 * compete to finish: handle() takes the first result under the mutex and ignores later ones.
 */
#include "IkeTunnelKit/ServerValidationOperation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"

namespace IkeTunnelKit {
namespace {

constexpr const char* kTag = "[ServerValidationOperation] ";
constexpr const char* kLoopback = "127.0.0.1";

const char* caseName(ServerValidationOperation::Exception e) {
    switch (e) {
        case ServerValidationOperation::Exception::invalidServerIdentity: return "invalidServerIdentity";
        case ServerValidationOperation::Exception::missingValidationUrl: return "missingValidationUrl";
        case ServerValidationOperation::Exception::missingLocalAnchorCert: return "missingLocalAnchorCert";
        case ServerValidationOperation::Exception::missingServerIdentity: return "missingServerIdentity";
        case ServerValidationOperation::Exception::serverUnreachable: return "serverUnreachable";
    }
    return "unknown";
}

// The socket address of an IP address text and the check's port; none for anything else.
std::optional<sockaddr_storage> checkAddress(const std::string& ip, socklen_t* length) {
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    // Only numeric address text parses, so a host name gives none and no name lookup ever happens.
    // IPv4 is tried first, then IPv6.
    if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(ServerValidationOperation::kPort);
        *length = sizeof(sockaddr_in);
        return storage;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(ServerValidationOperation::kPort);
        *length = sizeof(sockaddr_in6);
        return storage;
    }
    return std::nullopt;
}

// Gives each OpenSSL type its matching free function, so Owned pointers release correctly on every
// early return.
struct Closer {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Closer>;

}  // namespace

std::string ServerValidationOperation::Result::description() const {
    if (ok()) return "success(true)";
    // Gives, for example, failure(serverUnreachable(timed out)), or failure(missingValidationUrl)
    // when there is no detail.
    std::string text = std::string("failure(") + caseName(*failure);
    if (detail) text += "(" + *detail + ")";
    return text + ")";
}

VPNOperationError ServerValidationOperation::Result::error() const {
    // Success gives an empty error with code 0, so check ok() before using this.
    if (ok()) return {};
    return {kErrorDomain, static_cast<std::int64_t>(*failure), description()};
}

// What the I/O thread learnt inside the handshake.
struct ServerValidationOperation::Io {
    // Borrowed: the I/O thread's own shared pointer keeps the operation alive while this is used.
    const ServerValidationOperation* operation = nullptr;
    // Still none after the handshake means that it ended without a chain being judged.
    std::optional<Result> verdict;
};

ServerValidationOperation::ServerValidationOperation(std::string serverIp, CompletionHandler completionHandler,
                                                     std::weak_ptr<ServerValidationOperationDelegate> delegate,
                                                     Environment environment)
    : delegate_(std::move(delegate)),
      serverIp_(std::move(serverIp)),
      env_(std::move(environment)),
      completionHandler_(std::move(completionHandler)) {
    if (!env_.scheduler) env_.scheduler = &platform::Scheduler::system();
    if (!env_.delegateQueue) throw std::invalid_argument("ServerValidationOperation needs a delegate queue");
}

ServerValidationOperation::~ServerValidationOperation() {
    // The timer's action holds the operation weakly, so an armed timer can outlast the last owner
    // and is cancelled here.
    if (timer_ != platform::Scheduler::kNoTimer) env_.scheduler->cancel(timer_);
}

std::shared_ptr<ServerValidationOperation> ServerValidationOperation::make(
    std::string serverIp, CompletionHandler completionHandler, std::weak_ptr<ServerValidationOperationDelegate> delegate,
    Environment environment) {
    std::shared_ptr<ServerValidationOperation> op(new ServerValidationOperation(
        std::move(serverIp), std::move(completionHandler), std::move(delegate), std::move(environment)));
    // Started only once a shared pointer owns the operation, since start() needs weak_from_this
    // and shared_from_this. In the cases settled directly, the completion handler runs before
    // make() returns.
    op->start();
    return op;
}

bool ServerValidationOperation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ServerValidationOperation::start() {
    IkeTunnelKitConfiguration::debug(std::string(kTag) + "Starting server validation");
    if (serverIp_ == kLoopback) {
        IkeTunnelKitConfiguration::debug(std::string(kTag) + "Skipping validation because server IP is localhost");
        handle(Result::success());
        return;
    }
    socklen_t length = 0;
    // The delegate must be alive when the check starts; a missing one is reported just like an
    // unusable address. Passing this test also guarantees that runConnection can parse the same
    // text again.
    if (delegate_.expired() || !checkAddress(serverIp_, &length)) {
        handle(Result::failed(Exception::missingValidationUrl));
        return;
    }
    try {
        // Created before the timer and the thread, because both use it without testing for it.
        cancel_.emplace();
    } catch (const std::system_error& e) {
        handle(Result::failed(Exception::serverUnreachable, e.what()));
        return;
    }
    {
        // Held while arming: if the timer fires at once, handle() waits here until timer_ is
        // stored.
        std::lock_guard lock(mutex_);
        timer_ = env_.scheduler->after(kRequestTimeout, *env_.delegateQueue,
                                       [weak = weak_from_this()] {
                                           auto self = weak.lock();
                                           if (!self) return;
                                           // Wakes the I/O thread out of its poll so that it ends;
                                           // the timeout result is reported right here, not by the
                                           // thread.
                                           self->cancel_->wake();
                                           self->handle(Result::failed(Exception::serverUnreachable, "timed out"));
                                       });
    }
    // The thread owns a reference, so the operation survives even if the caller drops its pointer.
    // It is detached because nobody waits for it.
    std::thread([self = shared_from_this()] { self->runConnection(); }).detach();
}

void ServerValidationOperation::post(const Result& result) {
    // The timer also fires on this queue, so handle() is not run on the I/O thread. The captured
    // pointer keeps the operation alive until the result is handled.
    env_.delegateQueue->async([self = shared_from_this(), result] { self->handle(result); });
}

void ServerValidationOperation::handle(const Result& result) {
    CompletionHandler completion;
    platform::Scheduler::TimerId timer = platform::Scheduler::kNoTimer;
    {
        std::lock_guard lock(mutex_);
        // For example, a verdict already queued when the timeout is handled finds finished_ set
        // and stops here.
        if (finished_) return;  // a late event: the result has been reported
        finished_ = true;
        // Moved out so that it runs once and outside the lock; it may then call isFinished(),
        // which takes the same mutex. Its captures are released when this function returns.
        completion = std::move(completionHandler_);
        completionHandler_ = nullptr;
        std::swap(timer, timer_);
    }
    if (timer != platform::Scheduler::kNoTimer) env_.scheduler->cancel(timer);
    IkeTunnelKitConfiguration::debug(std::string(kTag) + "Server validation did finish with result: " + result.description());
    // The completion handler runs before the delegate hears of the end, so its work is done by the
    // time operationDidFinish is called.
    if (completion) completion(result);
    if (auto delegate = delegate_.lock()) delegate->operationDidFinish(*this);
}

// Judges the server's chain: the only anchor is the expected root, the chain must end in it and the
// leaf must name the server's IP address. Runs inside the handshake, on the I/O thread.
ServerValidationOperation::Result ServerValidationOperation::judge(void* storeContext) const {
    auto* ctx = static_cast<X509_STORE_CTX*>(storeContext);
    // Borrowed from the handshake's context, so it must not be freed here.
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    if (leaf == nullptr) return Result::failed(Exception::missingServerIdentity);

    const unsigned char* der = env_.expectedRootCA.data();
    Owned<X509> anchor(env_.expectedRootCA.empty()
                           ? nullptr
                           : d2i_X509(nullptr, &der, static_cast<long>(env_.expectedRootCA.size())));
    // d2i_X509 moves der past the bytes it parsed, so der must stop exactly at the end. A 900-byte
    // certificate followed by one stray byte stops at 900 of 901 and is refused.
    if (!anchor || der != env_.expectedRootCA.data() + env_.expectedRootCA.size()) {
        return Result::failed(Exception::missingLocalAnchorCert);
    }
    Owned<X509_STORE> store(X509_STORE_new());
    // The store takes its own reference, so anchor stays valid for the comparison at the end.
    if (!store || X509_STORE_add_cert(store.get(), anchor.get()) != 1) {
        return Result::failed(Exception::missingLocalAnchorCert);
    }
    Owned<X509_STORE_CTX> verify(X509_STORE_CTX_new());
    // The certificates sent by the server are passed as untrusted: they may link the leaf to the
    // root but cannot serve as the anchor.
    if (!verify || X509_STORE_CTX_init(verify.get(), store.get(), leaf, X509_STORE_CTX_get0_untrusted(ctx)) != 1) {
        return Result::failed(Exception::missingLocalAnchorCert);
    }
    X509_STORE_CTX_set_purpose(verify.get(), X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(verify.get());
    // Has to precede X509_verify_cert, which then also matches the leaf against this address.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, serverIp_.c_str()) != 1) {
        return Result::failed(Exception::invalidServerIdentity, "the server address cannot be matched");
    }
    // Only 1 means verified; 0 and negative results both count as failures.
    if (X509_verify_cert(verify.get()) != 1) {
        return Result::failed(Exception::invalidServerIdentity,
                              X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify.get())));
    }
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(verify.get());
    const int count = chain ? sk_X509_num(chain) : 0;
    // The verified chain runs from leaf to root: with three certificates, index 2 must equal the
    // expected root.
    if (count > 0 && X509_cmp(sk_X509_value(chain, count - 1), anchor.get()) == 0) return Result::success();
    return Result::failed(Exception::invalidServerIdentity);
}

void ServerValidationOperation::runConnection() {
    socklen_t length = 0;
    auto address = checkAddress(serverIp_, &length);
    auto unreachable = [&](const std::string& why) { post(Result::failed(Exception::serverUnreachable, why)); };

    // Waits until `fd` is ready for `events`; false when the check was cancelled or poll failed.
    auto waitFor = [&](int fd, short events) {
        // The second entry watches the wake descriptor, which lets the timeout interrupt a wait on
        // the socket.
        pollfd fds[2] = {{fd, events, 0}, {cancel_->fd(), POLLIN, 0}};
        for (;;) {
            // Waits without a limit of its own; the request timer bounds the whole check through
            // the wake descriptor.
            int n = ::poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            // Tested first, so a wake wins even when the socket is ready too. Errors on the socket
            // count as ready, and the next socket or TLS call then reports them.
            if (fds[1].revents != 0) return false;
            return true;
        }
    };
    auto cancelled = [&] { return cancel_->pending(); };

    // Non-blocking, so that connecting and the handshake return to waitFor, where a wake can reach
    // them.
    const int fd = ::socket(address->ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return unreachable(std::string("socket: ") + std::strerror(errno));
    // SSL_set_fd leaves closing the descriptor to its caller, so this does it once, on every
    // return. Declared before the TLS objects, it is destroyed after them.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), length) != 0) {
        if (errno != EINPROGRESS) return unreachable(std::string("connect: ") + std::strerror(errno));
        if (!waitFor(fd, POLLOUT)) return;
        // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded or,
        // say, was refused.
        int error = 0;
        socklen_t size = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error != 0) return unreachable(std::string("connect: ") + std::strerror(error));
    }

    // No default verify paths: the system's roots never count. The callback replaces OpenSSL's
    // own chain check; it judges the chain and always fails the handshake, so no request follows.
    Owned<SSL_CTX> context(SSL_CTX_new(TLS_client_method()));
    if (!context) return unreachable("no TLS context");
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // With peer verification on, a zero from the callback below aborts the handshake.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // Declared before ssl so that it outlives it: the callback writes the verdict through a raw
    // pointer to this object.
    Io io{this, std::nullopt};
    SSL_CTX_set_cert_verify_callback(
        context.get(),
        [](X509_STORE_CTX* ctx, void* arg) -> int {
            auto* state = static_cast<Io*>(arg);
            state->verdict = state->operation->judge(ctx);
            // Set whatever the verdict, because returning 0 should come with an error in the
            // context. A failed SSL_connect therefore says nothing about the server; only the
            // stored verdict does.
            X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        },
        &io);
    Owned<SSL> ssl(SSL_new(context.get()));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return unreachable("no TLS connection");

    bool established = false;
    for (;;) {
        const int r = SSL_connect(ssl.get());
        if (r == 1) {
            established = true;
            break;
        }
        const int e = SSL_get_error(ssl.get(), r);
        // Not a failure: the handshake needs the socket readable or writable before SSL_connect
        // can be called again.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) return;
            continue;
        }
        break;
    }
    ERR_clear_error();
    // After a wake the timer's action reports the result, so nothing is posted.
    if (cancelled()) return;
    // Read before anything else about the handshake, which fails even when the verdict is success.
    if (io.verdict) return post(*io.verdict);
    // A completed handshake without a verdict means that the callback never ran, so no certificate
    // was judged.
    if (established) return post(Result::failed(Exception::missingServerIdentity));
    // The handshake ended before any chain was seen: the server refused TLS or went away.
    unreachable("the TLS handshake ended before the server's certificate");
}

}  // namespace IkeTunnelKit
