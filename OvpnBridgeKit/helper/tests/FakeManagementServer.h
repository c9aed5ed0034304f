#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "testing/TestSupport.h"

// A scripted stand-in for openvpn's management interface: a Unix socket in a fresh folder that
// accepts one client, sends what the test says, and hands back the client's lines one by one.
class FakeManagementServer {
public:
    FakeManagementServer() {
        path_ = dir_ + "/mgmt.sock";
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path_.c_str());
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        ::listen(listen_, 1);
    }
    ~FakeManagementServer() {
        if (client_ >= 0) ::close(client_);
        ::close(listen_);
    }
    const std::string& path() const { return path_; }

    bool accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
        client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        return client_ >= 0;
    }
    void send(const std::string& bytes) { ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void close() {
        ::close(client_);
        client_ = -1;
    }
    // The next line the client sent, without its line end; none when nothing came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        for (;;) {
            auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
            char buf[512];
            ssize_t n = ::recv(client_, buf, sizeof(buf), 0);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // True when the client sends nothing more within `window` (used after a refusal).
    bool quietFor(std::chrono::milliseconds window) {
        if (buffer_.find('\n') != std::string::npos) return false;
        pollfd p{client_, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(window.count())) == 0;
    }

private:
    platform::testing::TemporaryDirectory directory_{"mgmt"};
    std::string dir_ = directory_.path().string(), path_, buffer_;
    int listen_ = -1;
    int client_ = -1;
};
