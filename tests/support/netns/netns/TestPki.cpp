/*
 * Builds a small certificate authority by running the openssl and openvpn programs, one child
 * process per step. The constructor makes the CA key and certificate first, because issue() signs
 * with both, then the server and client pairs, and the tls-crypt key last. The files share one
 * temporary directory, and a failed step throws, so a constructed object has the complete set.
 */
#include "netns/TestPki.h"

#include <fstream>
#include <stdexcept>

namespace orbis::testsupport {
namespace {

// The message quotes argv[0] and argv[1], so a command needs at least two elements.
void mustRun(const std::vector<std::string>& argv) {
    CommandResult r = runCommand(argv);
    if (!r.ok()) throw std::runtime_error("PKI step `" + argv[0] + " " + argv[1] + "` failed: " + r.output);
}

void ecKey(const std::filesystem::path& file) {
    mustRun({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", file.string()});
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

TestPki::TestPki() {
    ecKey(caKey());
    mustRun({"openssl", "req", "-x509", "-new", "-key", caKey().string(), "-days", "30", "-subj", "/CN=Orbis Test VPN CA",
             "-out", caCertificate().string(), "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
    issue("server", "serverAuth");
    issue("client", "clientAuth");
    mustRun({"openvpn", "--genkey", "tls-crypt", tlsCryptKey().string()});
    std::filesystem::permissions(tlsCryptKey(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// `who` becomes file stem, CN and DNS name: "server" gives server.key and server.crt, the names
// the header's accessors return.
void TestPki::issue(const std::string& who, const std::string& extendedKeyUsage) {
    const auto key = dir_.path() / (who + ".key");
    const auto csr = dir_.path() / (who + ".csr");
    const auto ext = dir_.path() / (who + ".ext");
    ecKey(key);
    mustRun({"openssl", "req", "-new", "-key", key.string(), "-subj", "/CN=" + who, "-out", csr.string()});
    {
        // The scope closes the stream, so the extensions are on disk before openssl reads them.
        std::ofstream out(ext);
        out << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=" << extendedKeyUsage
            << "\nsubjectAltName=DNS:" << who << "\n";
    }
    mustRun({"openssl", "x509", "-req", "-in", csr.string(), "-CA", caCertificate().string(), "-CAkey",
             caKey().string(), "-CAcreateserial", "-days", "30", "-extfile", ext.string(), "-out",
             (dir_.path() / (who + ".crt")).string()});
}

}  // namespace orbis::testsupport
