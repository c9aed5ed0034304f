#pragma once

// A mosquitto broker for tests: MQTT over TLS on 127.0.0.1 and a free port, users from a password
// file (no anonymous access), every event in its log ("log_type all"), no persistence.
//
//   fakebackend::TestPki pki(dir.path() / "pki");
//   auto cert = pki.issueServerCertificate("broker", {"127.0.0.1"}, {"localhost"});
//   orbis::testsupport::Broker broker(pki, cert, {{"member", "s3cret"}, {"backend", "b4ckend"}});
//   broker.waitForLog("New client connected");
//
// Run as root, mosquitto drops to the user "mosquitto": its folder and files are handed to that
// user. The destructor stops the broker (SIGTERM) and removes its folder. stop() and start() take
// it down and bring it back on the same port, for clients that must ride out a broker restart.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "fakebackend/TestPki.h"
#include "netns/Process.h"

namespace orbis::testsupport {

class Broker {
  public:
    // Starts the broker with `certificate` (PEM files) and waits until it listens; throws
    // std::runtime_error (with the broker's output) when it does not come up.
    // `extraConfig`: more lines for mosquitto's configuration (e.g. "max_packet_size 128\n").
    Broker(const fakebackend::TestPki& pki, const fakebackend::IssuedCertificate& certificate,
           const std::map<std::string, std::string>& users, const std::string& extraConfig = {});
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& caCertificateFile() const { return caFile_; }
    // The broker's own log so far.
    std::string log() const;
    // Waits until the log contains `text`; false when the limit passes first.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    const std::filesystem::path& logFile() const { return logFile_; }

    // Ends the broker (SIGTERM), as when it goes down under its clients; its files stay.
    void stop();
    // Starts it again on the same port with the same users and certificate; throws like the
    // constructor when it does not come up.
    void start();
    bool running() const { return process_ && process_->running(); }

  private:
    platform::testing::TemporaryDirectory directory_{"broker"};
    std::filesystem::path caFile_;
    std::filesystem::path logFile_;
    std::filesystem::path configFile_;
    int port_ = 0;
    std::unique_ptr<BackgroundProcess> process_;
};

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
int freeLoopbackPort();

}  // namespace orbis::testsupport
