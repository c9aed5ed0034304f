#pragma once

#include <filesystem>

#include "netns/NetworkNamespace.h"

namespace orbis::testsupport {

// A throwaway PKI for openvpn, made at test time with the openssl and openvpn programs: an EC P-256
// CA, a server certificate (serverAuth, CN "server"), a client certificate (clientAuth, CN
// "client") and a tls-crypt key. Keys are 0600; everything goes with the object.
class TestPki {
public:
    TestPki();

    const std::filesystem::path& directory() const { return dir_.path(); }
    std::filesystem::path caCertificate() const { return dir_.path() / "ca.crt"; }
    std::filesystem::path caKey() const { return dir_.path() / "ca.key"; }
    std::filesystem::path serverCertificate() const { return dir_.path() / "server.crt"; }
    std::filesystem::path serverKey() const { return dir_.path() / "server.key"; }
    std::filesystem::path clientCertificate() const { return dir_.path() / "client.crt"; }
    std::filesystem::path clientKey() const { return dir_.path() / "client.key"; }
    std::filesystem::path tlsCryptKey() const { return dir_.path() / "ta.key"; }

private:
    void issue(const std::string& who, const std::string& extendedKeyUsage);

    TemporaryDirectory dir_{"pki"};
};

}  // namespace orbis::testsupport
