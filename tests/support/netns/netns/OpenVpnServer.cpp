/*
 * Writes an openvpn server configuration with its password check into a temporary folder, runs the
 * server inside a namespace and produces matching client configurations. The constructor checks
 * the options, writes the files and calls start(), which reuses those files and so can be called
 * again after the server has ended. Both ends are generated from the same options and keys, so a
 * change to one side's protocol or control channel needs its counterpart in the other. The
 * namespace and the PKI are held by reference and must outlive the object.
 */
#include "netns/OpenVpnServer.h"

#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace orbis::testsupport {
namespace {

void writeFile(const std::filesystem::path& file, const std::string& contents, std::filesystem::perms mode) {
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << contents;
        if (!out) throw std::runtime_error("cannot write " + file.string());
    }
    // Applied once the stream is closed, and needed for the verify script, which cannot be run
    // without its execute bit.
    std::filesystem::permissions(file, mode);
}

void requireConfigSafe(const std::string& value, const char* what) {
    // Every value ends up in a configuration file line; a line break or quote would change it.
    if (value.find_first_of("\r\n\"'\\") != std::string::npos || value.empty()) {
        throw std::invalid_argument(std::string("unsuitable ") + what + ": " + value);
    }
}

}  // namespace

OpenVpnServer::OpenVpnServer(const NetworkNamespace& ns, const TestPki& pki, Options options)
    : ns_(ns), pki_(pki), options_(std::move(options)) {
    // The user name and password also go into a file with one value per line, where a line break
    // in the name would shift the password.
    requireConfigSafe(options_.listenAddress, "listen address");
    requireConfigSafe(options_.username, "user name");
    requireConfigSafe(options_.password, "password");
    const auto& dir = dir_.path();
    // via-file hands the script a file with the user name and the password on two lines. The
    // script compares it byte for byte with the expected file; it never interprets the values.
    writeCredentials(dir / "expected-credentials");
    // openvpn accepts the login when the script exits with 0 and refuses it otherwise; exec makes
    // the exit status of cmp that of the script.
    writeFile(dir / "verify.sh",
              "#!/bin/sh\n"
              "# auth-user-pass-verify via-file: $1 holds the user name and the password, one per line.\n"
              "exec cmp -s \"$1\" '" + (dir / "expected-credentials").string() + "'\n",
              std::filesystem::perms::owner_all);
    // openvpn puts the via-file credentials here in clear text, hence a folder for the owner
    // alone.
    std::filesystem::create_directories(dir / "tmp");
    std::filesystem::permissions(dir / "tmp", std::filesystem::perms::owner_all);

    std::string conf;
    requireConfigSafe(options_.network, "network");
    conf += "dev tun\ndev-type tun\ntopology subnet\nserver " + options_.network + ".0 255.255.255.0\n";
    conf += "local " + options_.listenAddress + "\nport " + std::to_string(options_.port) + "\n";
    conf += std::string("proto ") + (options_.protocol == Protocol::udp ? "udp" : "tcp-server") + "\n";
    conf += "ca " + pki_.caCertificate().string() + "\n";
    conf += "cert " + pki_.serverCertificate().string() + "\n";
    conf += "key " + pki_.serverKey().string() + "\n";
    // No Diffie-Hellman parameter file is needed; the key exchange uses elliptic curves.
    conf += "dh none\n";
    conf += options_.controlChannel == Options::ControlChannel::tlsAuth
                ? "tls-auth " + pki_.tlsCryptKey().string() + " 0\n"
                : "tls-crypt " + pki_.tlsCryptKey().string() + "\n";
    // Level 2 permits user-defined scripts; below it openvpn would not run verify.sh and no login
    // could succeed.
    conf += "script-security 2\n";
    conf += "auth-user-pass-verify " + (dir / "verify.sh").string() + " via-file\n";
    conf += "tmp-dir " + (dir / "tmp").string() + "\n";
    for (const auto& server : options_.dnsServers) {
        requireConfigSafe(server, "DNS server");
        conf += "push \"dhcp-option DNS " + server + "\"\n";
    }
    for (const auto& push : options_.extraPush) {
        requireConfigSafe(push, "push option");
        conf += "push \"" + push + "\"\n";
    }
    for (const auto& line : options_.extraConfig) {
        // Quotes are allowed here, unlike in the values above, since a whole directive may need
        // them.
        if (line.find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("multi-line directive");
        conf += line + "\n";
    }
    // In server mode this also pushes the ping settings to the clients: they ping every 10 seconds
    // and restart after 60 without an answer.
    conf += "keepalive 10 60\nverb 3\n";
    writeFile(dir / "server.conf", conf, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    start();
}

void OpenVpnServer::start() {
    if (running()) return;
    RunOptions run;
    run.workingDirectory = dir_.path();
    // A fresh log: the line waited for is this start's.
    process_ = ns_.start({"openvpn", "--config", (dir_.path() / "server.conf").string()}, dir_.path() / "server.log", run);
    // The wait also ends as soon as the process exits, so a rejected configuration is reported
    // without using up the 30 seconds.
    if (!process_->waitForLog("Initialization Sequence Completed", std::chrono::seconds(30))) {
        std::string log = process_->log();
        process_->stop();
        throw std::runtime_error("openvpn server did not start:\n" + log);
    }
}

OpenVpnServer::~OpenVpnServer() { stop(); }

void OpenVpnServer::stop() {
    // The ended process object is kept, so log() still works after a stop.
    if (process_) process_->stop();
}

bool OpenVpnServer::running() { return process_ && process_->running(); }

std::string OpenVpnServer::log() const { return process_ ? process_->log() : std::string(); }

std::string OpenVpnServer::clientConfig(const std::filesystem::path* credentialsFile) const {
    std::string conf;
    conf += "client\ndev tun\nnobind\n";
    conf += "remote " + options_.listenAddress + " " + std::to_string(options_.port) + "\n";
    conf += std::string("proto ") + (options_.protocol == Protocol::udp ? "udp" : "tcp-client") + "\n";
    conf += "ca " + pki_.caCertificate().string() + "\n";
    conf += "cert " + pki_.clientCertificate().string() + "\n";
    conf += "key " + pki_.clientKey().string() + "\n";
    conf += "remote-cert-tls server\n";
    // The two ends of tls-auth need opposite key directions, 0 on the server and 1 here; tls-crypt
    // takes none.
    conf += options_.controlChannel == Options::ControlChannel::tlsAuth
                ? "tls-auth " + pki_.tlsCryptKey().string() + " 1\n"
                : "tls-crypt " + pki_.tlsCryptKey().string() + "\n";
    conf += "auth-user-pass" + (credentialsFile ? " " + credentialsFile->string() : std::string()) + "\n";
    // The retry and poll limits make a client facing a dead server give up instead of trying
    // forever.
    conf += "auth-nocache\nconnect-retry-max 3\nserver-poll-timeout 10\nverb 3\n";
    return conf;
}

void OpenVpnServer::writeCredentials(const std::filesystem::path& file) const {
    writeFile(file, options_.username + "\n" + options_.password + "\n",
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace orbis::testsupport
