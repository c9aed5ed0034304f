/*
 * Runs a small TLS server that counts connections, finished handshakes and received bytes. The
 * constructor opens the listening socket, if asked inside another network namespace, and starts
 * one thread that serves clients one after another. That thread updates the counters under a mutex
 * which the accessors also take, and signals a condition variable when a client is done. An
 * eventfd wakes the thread for shutdown, and the destructor joins it before closing the
 * descriptors.
 */
#include "ikev2/CertificateEndpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace orbis::testsupport {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("CertificateEndpoint: " + what + ": " + std::strerror(errno));
}

// The socket belongs to the network namespace of the calling thread, which is why the constructor
// may run this through inNetworkNamespace(). SO_REUSEADDR lets a new endpoint bind while old
// connections on the port are still in TIME_WAIT.
int makeListener(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(CertificateEndpoint::kPort);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) fail("not an IPv4 address " + address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fail("bind " + address);
    if (::listen(fd, 16) != 0) fail("listen");
    return fd;
}

}  // namespace

void inNetworkNamespace(const std::string& netns, const std::function<void()>& work) {
    std::exception_ptr failure;
    // Only this short-lived thread changes namespace, so the caller's stays as it was. Joining at
    // once keeps the captured references valid.
    std::thread([&] {
        try {
            const int ns = ::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) fail("open /run/netns/" + netns);
            const int rc = ::setns(ns, CLONE_NEWNET);
            ::close(ns);
            if (rc != 0) fail("setns " + netns);
            work();
        } catch (...) {
            // An exception that escaped the thread function would terminate the process, so it is
            // carried over to the caller and rethrown there.
            failure = std::current_exception();
        }
    }).join();
    if (failure) std::rethrow_exception(failure);
}

std::string CertificateEndpoint::processLoopbackAddress() {
    const unsigned pid = static_cast<unsigned>(::getpid());  // at most 22 bits
    // The 22 bits are split 6 + 8 + 8, so distinct pids give distinct addresses. For pid 70000
    // (0x11170) the parts are 1, 17 and 112, giving 127.101.17.112. The second octet stays within
    // 100 to 163.
    return "127." + std::to_string(100 + ((pid >> 16) & 0x3f)) + "." + std::to_string((pid >> 8) & 0xff) + "." +
           std::to_string(pid & 0xff);
}

CertificateEndpoint::CertificateEndpoint(Options options) : options_(std::move(options)) {
    if (options_.netns) {
        // Only the creation of the socket has to happen inside the namespace; serve() can accept
        // on it from an ordinary thread.
        inNetworkNamespace(*options_.netns, [this] { listenFd_ = makeListener(options_.address); });
    } else {
        listenFd_ = makeListener(options_.address);
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) fail("eventfd");
    if (!options_.silent) thread_ = std::thread([this] { serve(); });
}

CertificateEndpoint::~CertificateEndpoint() {
    // An eventfd takes writes of eight bytes, hence the 64-bit value. The thread polls both
    // descriptors, so they are closed after the join. A client being served is finished first,
    // which can delay destruction.
    std::uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

int CertificateEndpoint::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

int CertificateEndpoint::handshakesCompleted() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
}

std::size_t CertificateEndpoint::bytesReceived() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

bool CertificateEndpoint::waitForServed(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // served_ rises after a client's other counters are final, so handshakes and bytes of those
    // `count` clients can be read once this returns true. Failed handshakes count as served too.
    return changed_.wait_for(lock, limit, [&] { return served_ >= count; });
}

void CertificateEndpoint::serve() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options_.certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options_.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "CertificateEndpoint: cannot load the certificate or key\n");
        SSL_CTX_free(ctx);
        return;
    }
    for (;;) {
        // Rebuilt each round with revents at zero, so after an interrupted poll both checks below
        // see no event and the loop polls again.
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        // Tested before the listener, so a stop request wins over waiting clients.
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        if (options_.onConnection) options_.onConnection();
        // Limits each blocking read to five seconds; a client that connects and sends nothing
        // would otherwise hold up the others and the destructor.
        timeval tv{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            {
                std::lock_guard lock(mutex_);
                ++handshakes_;
            }
            char buffer[4096];
            int n = 0;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
                std::lock_guard lock(mutex_);
                bytes_ += static_cast<std::size_t>(n);
            }
        }
        // OpenSSL's error queue is per thread, so errors left by this client would otherwise still
        // be there for the next one.
        ERR_clear_error();
        // SSL_set_fd does not hand over ownership of the descriptor, so it is closed separately.
        SSL_free(ssl);
        ::close(client);
        {
            std::lock_guard lock(mutex_);
            ++served_;
        }
        changed_.notify_all();
    }
    SSL_CTX_free(ctx);
}

}  // namespace orbis::testsupport
