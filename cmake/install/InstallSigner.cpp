// orbis-install-sign: the signing step of `cmake --install` (cmake/OrbisInstall.cmake).
//
//   orbis-install-sign [--copy-openvpn-to FOLDER] FILE...
//
// With --copy-openvpn-to, first copies the system's openvpn (the first of /usr/sbin, /sbin,
// /usr/bin and /bin that has one, a link followed to its file) as FOLDER/ovpn, mode 0755, replacing
// the previous copy at once; FILE may then name that copy. `cmake --install` and the Debian
// package's configuration step both take the copy this way.
//
// Makes a new local signing identity (an EC P-256 root and a code-signing leaf issued by it),
// writes "<FILE>.sig" for every FILE with platform::codesign::signFile, checks that every new
// signature verifies with one and the same signer chain, and prints the root's SHA-256
// fingerprint. The private keys exist only in this process's memory: they are never written to
// disk, and they are erased before the program ends, so nobody can sign anything else with them.
// Every install runs it again and so signs with a new identity. Exit status 0 when every file was
// signed and verified, 1 otherwise (the signatures written so far are removed), 2 on misuse.

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codesign/StaticCode.h"

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// A PEM text holding a private key; erased when it goes.
struct SecretText {
    std::string text;
    SecretText() = default;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    ~SecretText() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension refused");
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (added != 1) throw std::runtime_error("certificate extension not added");
}

// Root (issuer null: self-signed, CA) or code-signing leaf, valid for ten years from an hour ago.
Cert makeCertificate(const std::string& commonName, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    if (!cert) throw std::runtime_error("out of memory");
    X509_set_version(cert.get(), 2);
    unsigned char serialBytes[16];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) throw std::runtime_error("no random serial number");
    serialBytes[0] &= 0x7f;  // positive
    serialBytes[0] |= 0x40;  // and of full length
    Bignum serial(BN_bin2bn(serialBytes, sizeof serialBytes, nullptr));
    if (!serial || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())))
        throw std::runtime_error("serial number not set");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Talvion Orbis"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), subjectKey);
    X509* issuing = issuer ? issuer : cert.get();
    addExtension(cert.get(), issuing, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), issuing, NID_authority_key_identifier, "keyid:always");
    if (!issuer) {
        addExtension(cert.get(), issuing, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert.get(), issuing, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), issuing, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), issuing, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), issuing, NID_ext_key_usage, "codeSigning");
    }
    if (X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("certificate signing failed");
    return cert;
}

std::string memoryText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::string certificatePem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) throw std::runtime_error("certificate not encoded");
    return memoryText(bio.get());
}

// The key as PEM, in a secure-heap memory BIO that is erased when freed.
void privateKeyPem(EVP_PKEY* key, SecretText& out) {
    Bio bio(BIO_new(BIO_s_secmem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("key not encoded");
    out.text = memoryText(bio.get());
}

std::string fingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) != 1) return "?";
    std::string text;
    char byte[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += byte;
    }
    return text;
}

std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

// The system's openvpn copied as `folder`/ovpn: written beside it under a temporary name, then
// renamed over the previous copy, so the helper never meets half a program.
void copyOpenvpn(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path source;
    for (const char* candidate : {"/usr/sbin/openvpn", "/sbin/openvpn", "/usr/bin/openvpn", "/bin/openvpn"}) {
        const auto resolved = fs::canonical(candidate, error);
        if (!error && fs::is_regular_file(resolved, error)) {
            source = resolved;
            break;
        }
    }
    if (source.empty())
        throw std::runtime_error("no openvpn in /usr/sbin, /sbin, /usr/bin or /bin: install the openvpn package first");
    const fs::path target = fs::path(folder) / "ovpn";
    const fs::path partial = fs::path(folder) / ".ovpn.partial";
    std::printf("Copying %s as %s\n", source.c_str(), target.c_str());
    fs::create_directories(folder);
    fs::remove(partial, error);
    if (!fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error))
        throw std::runtime_error("cannot copy " + source.string() + ": " + error.message());
    if (::chmod(partial.c_str(), 0755) != 0 || ::rename(partial.c_str(), target.c_str()) != 0) {
        fs::remove(partial, error);
        throw std::runtime_error("cannot put the openvpn copy in place as " + target.string());
    }
}

void removeSignatures(const std::vector<std::string>& files) {
    for (const auto& file : files) ::unlink((file + platform::codesign::kSignatureSuffix).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    std::string openvpnFolder;
    if (files.size() >= 2 && files[0] == "--copy-openvpn-to") {
        openvpnFolder = files[1];
        files.erase(files.begin(), files.begin() + 2);
    }
    if (files.empty() || (!files[0].empty() && files[0][0] == '-')) {
        std::fprintf(stderr, "usage: %s [--copy-openvpn-to FOLDER] FILE...\n", argv[0]);
        return 2;
    }
    // Signatures and the copy are public: readable by everyone, writable by the installing user only.
    ::umask(022);
    if (!openvpnFolder.empty()) {
        try {
            copyOpenvpn(openvpnFolder);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "orbis-install-sign: %s\n", error.what());
            return 1;
        }
    }
    for (const auto& file : files) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "orbis-install-sign: %s is not a regular file\n", file.c_str());
            return 2;
        }
    }
    std::vector<std::string> signedFiles;
    try {
        std::string leafPem;
        std::string rootPem;
        std::string rootFingerprint;
        SecretText leafKeyPem;
        {
            const std::string name = "Talvion Orbis local signing (" + hostName() + ", " +
                                     std::to_string(static_cast<long long>(std::time(nullptr))) + ")";
            Key rootKey = newKey();
            Cert root = makeCertificate(name + " root", rootKey.get(), nullptr, rootKey.get());
            Key leafKey = newKey();
            Cert leaf = makeCertificate(name, leafKey.get(), root.get(), rootKey.get());
            // The root key goes here: it never leaves this block, so nothing more can be issued.
            leafPem = certificatePem(leaf.get());
            rootPem = certificatePem(root.get());
            rootFingerprint = fingerprint(root.get());
            privateKeyPem(leafKey.get(), leafKeyPem);
        }
        for (const auto& file : files) {
            signedFiles.push_back(file);
            platform::codesign::signFile(file, leafPem, leafKeyPem.text, rootPem);
        }
        // The leaf key is erased before the results are checked: signing is over.
        OPENSSL_cleanse(leafKeyPem.text.data(), leafKeyPem.text.size());
        leafKeyPem.text.clear();

        platform::codesign::SigningInformation first;
        for (const auto& file : files) {
            const auto info = platform::codesign::StaticCode::atPath(file).signingInformation();
            if (first.empty()) first = info;
            if (info.size() != 2 || !platform::codesign::sameSigner(info, first))
                throw std::runtime_error(file + ": the new signature does not carry the new signer chain");
        }
        std::printf("Signed %zu files; signing root SHA-256 %s\n", files.size(), rootFingerprint.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orbis-install-sign: %s\n", error.what());
        removeSignatures(signedFiles);
        return 1;
    }
}
