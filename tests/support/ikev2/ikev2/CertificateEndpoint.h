#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace orbis::testsupport {

// Runs `work` on a new thread that has entered the network namespace `netns` (an `ip netns`
// name), and waits for it. The namespace is a per-thread attribute: sockets made there stay in it,
// and threads started there inherit it (a serial queue made inside `work` serves that namespace).
// Throws when the namespace cannot be entered; an exception of `work` is passed on.
void inNetworkNamespace(const std::string& netns, const std::function<void()>& work);

// A gateway's certificate-check endpoint for tests: a TLS server on <address>:4443 with a given
// certificate and key, that records what reached it. `silent` listens but never answers (the TCP
// handshake completes in the kernel, no TLS byte comes back). With `netns`, the listening socket
// lives in that network namespace (`ip netns` name). Stops with the object.
class CertificateEndpoint {
public:
    struct Options {
        std::string address;
        std::filesystem::path certificateFile;  // PEM, leaf first (may hold the chain)
        std::filesystem::path privateKeyFile;
        bool silent = false;
        std::optional<std::string> netns;
        // Called on the server's thread when a client connects (before the handshake).
        std::function<void()> onConnection;
    };
    static constexpr int kPort = 4443;

    explicit CertificateEndpoint(Options options);
    ~CertificateEndpoint();
    CertificateEndpoint(const CertificateEndpoint&) = delete;
    CertificateEndpoint& operator=(const CertificateEndpoint&) = delete;

    int connections() const;             // clients accepted
    int handshakesCompleted() const;     // TLS handshakes a client finished
    std::size_t bytesReceived() const;   // application data after a handshake (a request)
    // Waits until `count` connections have been served to their end; false after `limit`.
    bool waitForServed(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // A loopback address other than 127.0.0.1, the same for every call in this process and
    // different between processes running at once (derived from the pid).
    static std::string processLoopbackAddress();

private:
    void serve();

    Options options_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int connections_ = 0;
    int served_ = 0;
    int handshakes_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace orbis::testsupport
