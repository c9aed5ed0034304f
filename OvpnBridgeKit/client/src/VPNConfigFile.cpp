/*
 * Builds an OpenVPN client configuration from a fixed template and saves it as config.ovpn in the
 * application support folder. createConfigFile lays out the lines, adds the certificate and the
 * static key as inline blocks and then fills in the placeholders; the constructor keeps the text
 * and save() writes it. A line break inside a value would start a new directive, so values are
 * checked before they go in. Refused values and a missing support folder or bundle identifier
 * throw Error, while a failed directory or file step throws std::runtime_error.
 */
#include "OvpnBridgeKit/VPNConfigFile.h"

#include <sstream>
#include <vector>

#include "bundle/Bundle.h"
#include "paths/StandardPaths.h"

namespace OvpnBridgeKit {
namespace {

// The template, one entry per line; the placeholders are replaced in createConfigFile.
const char* const kTemplateHead[] = {
    "client",
    "dev tun",
    "proto %proto%",
    "remote %server_address% %port%",
    "%additional_params%",
    "resolv-retry infinite",
    "remote-random",
    "nobind",
    "tun-mtu 1500",
    "tun-mtu-extra 32",
    "mssfix 1450",
    "persist-key",
    "persist-tun",
    "ping 60",
    "ping-restart 120",
    "ping-timer-rem",
    "reneg-sec 0",
    "comp-lzo",
    "remote-cert-tls server",
    "auth-user-pass",
    "verb 3",
    "pull",
    "fast-io",
    "connect-timeout 10",
    "cipher AES-256-CBC",
    "auth SHA512",
};

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would never
    // end.
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
        text.replace(pos, from.size(), to);
    }
}

bool staysOnOneLine(const std::string& value) {
    for (unsigned char c : value) {
        if (c < 0x21 || c == 0x7f) return false;  // also no blanks: the address is one token
    }
    return !value.empty();
}

// Non-empty, non-comment lines of a PEM-like text, each checked to be free of control characters.
std::vector<std::string> contentLines(const std::string& text, bool dropComments) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // With CRLF line ends getline leaves the '\r' behind; it has to go before the control
        // character check, which would refuse it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || (dropComments && line[0] == '#')) continue;
        for (unsigned char c : line) {
            if (c < 0x20 || c == 0x7f) {
                throw VPNConfigFile::Error(VPNConfigFile::Exception::failedToCreateVPNConfigFile,
                                           "template value holds a control character");
            }
        }
        // OpenVPN reads such a line inside the file as the start or end of an inline block.
        if (line[0] == '<') {
            throw VPNConfigFile::Error(VPNConfigFile::Exception::failedToCreateVPNConfigFile,
                                       "template value holds a tag line");
        }
        out.push_back(line);
    }
    return out;
}

}  // namespace

std::string VPNConfigFile::createConfigFile(const OpenVPNConnectionConfig& config, const VPNConfigTemplateValues& values) {
    // The address goes unquoted into the "remote" line, where a blank would make the rest of it
    // the port.
    if (!staysOnOneLine(config.serverIp)) {
        throw Error(Exception::failedToCreateVPNConfigFile, "server address must be one word without control characters");
    }
    std::vector<std::string> lines(std::begin(kTemplateHead), std::end(kTemplateHead));
    lines.emplace_back("<ca>");
    for (auto& l : contentLines(values.caCertificatePem, false)) lines.push_back(l);
    lines.emplace_back("</ca>");
    lines.emplace_back("key-direction 1");
    lines.emplace_back("<tls-auth>");
    // A fixed comment header for the key. The key's own '#' lines are dropped below, so the header
    // does not appear twice.
    lines.emplace_back("#");
    lines.emplace_back("# 2048 bit OpenVPN static key");
    lines.emplace_back("#");
    for (auto& l : contentLines(values.tlsAuthStaticKey, true)) lines.push_back(l);
    lines.emplace_back("</tls-auth>");

    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line breaks go only between lines; the text ends without one.
        if (i) text.push_back('\n');
        text += lines[i];
    }
    const auto protocol = config.connectionProtocol;
    replaceAll(text, "%proto%", toString(protocol));
    replaceAll(text, "%server_address%", config.serverIp);
    replaceAll(text, "%port%", std::to_string(defaultPort(protocol)));
    if (protocol == OpenVPNConnectionProtocol::tcp) {
        // Takes the line break before the placeholder along, so no empty line is left between
        // "remote" and "resolv-retry infinite".
        replaceAll(text, "\n%additional_params%", "");
    } else {
        // OpenVPN accepts this option only with udp. Further entries would be joined with line
        // breaks, one directive per line.
        const std::vector<std::string> additional = {"explicit-exit-notify"};
        std::string joined;
        for (std::size_t i = 0; i < additional.size(); ++i) joined += (i ? "\n" : "") + additional[i];
        replaceAll(text, "%additional_params%", joined);
    }
    return text;
}

VPNConfigFile::VPNConfigFile(const OpenVPNConnectionConfig& config, const VPNConfigTemplateValues& values)
    : fileContents(createConfigFile(config, values)) {}

std::string VPNConfigFile::save() const {
    auto support = platform::paths::applicationSupportDirectory();
    auto bundleId = platform::Bundle::main().identifier();
    // With an empty support path the folder below would be relative to the working directory.
    if (support.empty() || !bundleId || bundleId->empty()) {
        throw Error(Exception::failedToRetrieveSupportDirectoryUrl, "no application support folder or bundle identifier");
    }
    const auto folder = support / *bundleId / "VPNConfigs";
    std::string error;
    // The configuration holds the tls-auth key, so the folder is asked for with 0700 and the file
    // with 0600, open to their owner only.
    if (!platform::paths::ensureDirectory(folder, 0700, &error)) throw std::runtime_error(error);
    const auto file = folder / "config.ovpn";
    // Rewritten at every connect and read by the helper at once: it must be whole when the helper
    // reads it, not survive a power loss, so it is not flushed to disk on the way.
    if (!platform::paths::writeFileAtomically(file, fileContents.value_or(""), 0600, &error,
                                              platform::paths::Durability::replacedOnly)) {
        throw std::runtime_error(error);
    }
    return file.string();
}

}  // namespace OvpnBridgeKit
