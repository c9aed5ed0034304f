#include "broker/Broker.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orbis::testsupport {

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// As root mosquitto runs as "mosquitto"; it must read its folder and write its log there.
void handToBrokerUser(const std::filesystem::path& directory) {
    if (::geteuid() != 0) return;
    const passwd* user = ::getpwnam("mosquitto");
    if (user == nullptr) throw std::runtime_error("Broker: no user \"mosquitto\"");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        if (::chown(entry.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
            throw std::runtime_error("Broker: cannot hand " + entry.path().string() + " to mosquitto");
        }
    }
    if (::chown(directory.c_str(), user->pw_uid, user->pw_gid) != 0) {
        throw std::runtime_error("Broker: cannot hand " + directory.string() + " to mosquitto");
    }
}

// Whether a TCP socket listens on 127.0.0.1:`port` in this network namespace.
bool listensOnLoopback(int port) {
    // The calling thread's network namespace, which the broker started from it shares.
    std::ifstream table("/proc/thread-self/net/tcp");
    std::string line;
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, localAddress, remoteAddress, state;
        if (!(fields >> slot >> localAddress >> remoteAddress >> state)) continue;
        if (localAddress == local && state == "0A") return true;  // 0A: TCP_LISTEN
    }
    return false;
}

}  // namespace

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("freeLoopbackPort: socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("freeLoopbackPort: bind failed");
    return ntohs(address.sin_port);
}

Broker::Broker(const fakebackend::TestPki& pki, const fakebackend::IssuedCertificate& certificate,
               const std::map<std::string, std::string>& users, const std::string& extraConfig) {
    const auto& dir = directory_.path();
    caFile_ = dir / "ca.pem";
    copyFile(pki.caCertificateFile(), caFile_);
    copyFile(certificate.certificateFile, dir / "server.pem");
    copyFile(certificate.privateKeyFile, dir / "server-key.pem");

    const auto passwordFile = dir / "passwd";
    std::ofstream(passwordFile).close();
    for (const auto& [name, password] : users) {
        auto result = runCommand({"mosquitto_passwd", "-b", passwordFile.string(), name, password});
        if (!result.ok()) throw std::runtime_error("Broker: mosquitto_passwd failed: " + result.output);
    }

    logFile_ = dir / "broker.log";
    configFile_ = dir / "mosquitto.conf";
    // The free port is free when asked, not when mosquitto binds it: a test running beside this
    // one may take it in between, and mosquitto then ends with "Address already in use". Such a
    // start is made again on another port.
    for (int attempt = 1;; ++attempt) {
        port_ = freeLoopbackPort();
        {
            std::ofstream config(configFile_, std::ios::trunc);
            config << "per_listener_settings false\n"
                   << "allow_anonymous false\n"
                   << "password_file " << passwordFile.string() << "\n"
                   << "persistence false\n"
                   << "log_dest file " << logFile_.string() << "\n"
                   << "log_type all\n"
                   << "connection_messages true\n"
                   << "listener " << port_ << " 127.0.0.1\n"
                   << "cafile " << caFile_.string() << "\n"
                   << "certfile " << (dir / "server.pem").string() << "\n"
                   << "keyfile " << (dir / "server-key.pem").string() << "\n"
                   << extraConfig;
        }
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        handToBrokerUser(dir);
        try {
            start();
            return;
        } catch (const std::runtime_error& e) {
            if (attempt == 5 || std::string(e.what()).find("Address already in use") == std::string::npos) throw;
        }
    }
}

void Broker::start() {
    if (running()) return;
    const std::size_t before = log().size();
    // The process output (errors before the log is open) goes beside the folder, which the
    // broker's user owns.
    process_ = std::make_unique<BackgroundProcess>(std::vector<std::string>{"mosquitto", "-c", configFile_.string()},
                                                   directory_.path() / "broker.out");
    // mosquitto logs its listen socket before it binds it: the socket in the kernel's table is
    // what says that clients can connect.
    const std::string ready = "Opening ipv4 listen socket on port " + std::to_string(port_) + ".";
    const bool up = pollUntil(
        [&] {
            return (log().find(ready, before) != std::string::npos && listensOnLoopback(port_)) ||
                   !process_->running();
        },
        std::chrono::seconds(20));
    if (!up || !process_->running()) {
        throw std::runtime_error("Broker: mosquitto did not start:\n" + process_->log() + "\n" + log());
    }
}

void Broker::stop() {
    if (process_) process_->stop();
    process_.reset();
}

Broker::~Broker() {
    if (process_) process_->stop();
}

std::string Broker::log() const { return readFile(logFile_); }

bool Broker::waitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    return pollUntil([&] { return log().find(text) != std::string::npos; }, limit);
}

}  // namespace orbis::testsupport
