#pragma once

// A throwaway public-key infrastructure for tests: a certificate authority made on the spot
// (EC P-256, OpenSSL's C API, no external command) and server certificates it signs. Trust the CA
// file in the client under test; never switch verification off.
//
//   fakebackend::TestPki pki(dir);                       // dir is created (0700)
//   auto server = pki.issueServerCertificate("localhost", {"127.0.0.1"}, {"localhost"});
//   // pki.caCertificateFile(), server.certificateFile, server.privateKeyFile are PEM files
//
// Not thread-safe; make certificates before starting servers that use them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/TestSupport.h"

namespace fakebackend {

struct IssuedCertificate {
    std::filesystem::path certificateFile;     // PEM, the leaf only
    std::filesystem::path privateKeyFile;      // PEM, unencrypted, mode 0600
    std::filesystem::path derCertificateFile;  // the same leaf in DER
};

class TestPki {
  public:
    // Makes the CA ("Orbis Test CA <pid>") and writes "ca.pem" and "ca-key.pem" into `directory`.
    explicit TestPki(std::filesystem::path directory);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& caCertificateFile() const { return caCertificateFile_; }

    // A server certificate (serverAuth, valid from an hour ago for 30 days) for the given
    // addresses and host names, written as "<commonName>.pem", "<commonName>.der" and
    // "<commonName>-key.pem". Over a new key, or over the PEM private key in `existingKeyFile`
    // (a second certificate for the same key, as a renewed server certificate would be).
    IssuedCertificate issueServerCertificate(const std::string& commonName,
                                             const std::vector<std::string>& ipAddresses,
                                             const std::vector<std::string>& dnsNames = {},
                                             const std::filesystem::path& existingKeyFile = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::filesystem::path directory_;
    std::filesystem::path caCertificateFile_;
};

// A fresh private temporary folder (mode 0700) removed with the object.
using TemporaryDirectory = platform::testing::TemporaryDirectory;

}  // namespace fakebackend
