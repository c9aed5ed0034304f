#pragma once

#include <string>

namespace platform::codesign::testing {

// A throwaway code-signing identity: an EC P-256 root made for the occasion and a leaf with the
// code-signing extended key usage issued by it. Each call to create() makes new keys, so two
// identities never share a chain.
struct TestSigningIdentity {
    std::string certificatePem;  // the leaf
    std::string privateKeyPem;   // the leaf's key
    std::string chainPem;        // the root

    static TestSigningIdentity create(const std::string& commonName);
    // A leaf for the same key issued by a different root: same signer, other chain.
    TestSigningIdentity reissuedUnderNewRoot(const std::string& commonName) const;
    // Writes "<path>.sig".
    void sign(const std::string& path) const;
};

}  // namespace platform::codesign::testing
