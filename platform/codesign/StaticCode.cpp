/*
 * Checks who signed an executable, and writes such signatures. atPath() and ofProcess() open the
 * code once and keep the descriptor, while the signature is opened by name, from path_ plus the
 * suffix. signingInformation() parses the signature, hashes the code through that descriptor and
 * passes the CMS object to signerChain(), which returns the certificates leaf first;
 * claimedSigningInformation() does the same without the hashing. The chain is anchored at the root
 * the signature itself carries, so a returned chain means something only once sameSigner()
 * compares it with an expected one.
 */
#include "codesign/StaticCode.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace platform::codesign {
namespace {

using Kind = CodeSignError::Kind;
// Inclusive: a signature file of 65536 bytes is accepted, one of 65537 refused. The size is tested
// before the buffer is allocated, so a huge file costs no memory.
constexpr std::size_t kMaxSignatureSize = 64 * 1024;
// Counts the leaf and the root, so at most six certificates may stand between them. It also ends
// the walk in signerChain() when certificates name each other as issuers in a circle.
constexpr int kMaxChainLength = 8;

template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
// Drops a reference on each certificate as well as freeing the stack, so a CertStackPtr may hold
// only certificates whose reference it owns.
void freeCertStack(STACK_OF(X509)* s) { sk_X509_pop_free(s, X509_free); }
using CertStackPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), freeCertStack>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Reports the oldest queued error and discards the others, so this failure's text cannot turn up
// in a later message.
std::string opensslError() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof(buf));
    return buf;
}

std::string errnoText() { return std::strerror(errno); }

int openSignatureFile(const std::string& path) {
    const std::string sigPath = path + kSignatureSuffix;
    // O_NONBLOCK keeps the open from hanging on a FIFO, which readSignatureFile() then refuses by
    // its type. A symbolic link fails here with ELOOP and is reported as io, not as unsigned code.
    int fd = ::open(sigPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) throw CodeSignError(Kind::unsignedCode, "code object is not signed at all: " + path);
        throw CodeSignError(Kind::io, "cannot open signature " + sigPath + ": " + errnoText());
    }
    return fd;
}

std::string readSignatureFile(int fd, const std::string& path) {
    const std::string sigPath = path + kSignatureSuffix;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<std::size_t>(st.st_size) > kMaxSignatureSize) {
        throw CodeSignError(Kind::malformedSignature, "signature file is not a plain file of sane size: " + sigPath);
    }
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    // pread leaves the descriptor's offset alone, so the same signature descriptor can be read
    // again by a later check. A short read, as when the file shrank after fstat, is an error.
    ssize_t n = ::pread(fd, data.data(), data.size(), 0);
    if (n != st.st_size) throw CodeSignError(Kind::io, "cannot read signature " + sigPath);
    return data;
}

std::string toDer(X509* cert) {
    unsigned char* out = nullptr;
    // Given a null output pointer, OpenSSL allocates the buffer itself, hence the copy and the
    // OPENSSL_free.
    int len = i2d_X509(cert, &out);
    if (len <= 0) throw CodeSignError(Kind::malformedSignature, "certificate does not encode");
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    return der;
}

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Signal 0 delivers nothing; the call only tells whether the process can still be signalled. A
// refusal for lack of permission also reads as not alive.
bool pidfdAlive(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0; }

}  // namespace

StaticCode StaticCode::atPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw CodeSignError(Kind::noSuchCode, "no code at " + path);
        throw CodeSignError(Kind::io, "cannot open " + path + ": " + errnoText());
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw CodeSignError(Kind::notRegularFile, "not a regular file: " + path);
    }
    // The path is kept as given, with links unresolved, so the signature is looked up beside a
    // link and not beside its target.
    return StaticCode(path, fd);
}

StaticCode StaticCode::ofProcess(pid_t pid, int pidfd) {
    int ownPidfd = -1;
    // A descriptor passed in stays the caller's to close; only one opened here is closed below.
    if (pidfd < 0) {
        ownPidfd = openPidfd(pid);
        if (ownPidfd < 0) throw CodeSignError(Kind::noSuchCode, "no process " + std::to_string(pid));
        pidfd = ownPidfd;
    }
    const std::string proc = "/proc/" + std::to_string(pid) + "/exe";
    char target[4096];
    ssize_t len = ::readlink(proc.c_str(), target, sizeof(target) - 1);
    // Opening the /proc entry instead of the path it names reaches the file the process really
    // runs, even if another file has taken that name.
    int fd = len > 0 ? ::open(proc.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    // The pidfd pins the process: alive now means /proc/PID above was this process, not a reuse.
    const bool alive = pidfdAlive(pidfd);
    if (ownPidfd >= 0) ::close(ownPidfd);
    if (fd < 0 || !alive) {
        if (fd >= 0) ::close(fd);
        // Even a successful open is thrown away when the process has ended, since the id might by
        // then belong to another program.
        throw CodeSignError(alive ? Kind::noSuchCode : Kind::processChanged,
                            "cannot open the code of process " + std::to_string(pid));
    }
    std::string path(target, static_cast<std::size_t>(len));
    // The kernel adds this suffix once the running file is unlinked, so "/opt/app (deleted)" is
    // refused: the signature is found by name and would belong to whatever file stands there now.
    // A file whose name really ends this way is refused too.
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        ::close(fd);
        throw CodeSignError(Kind::invalidSignature, "the executable of process " + std::to_string(pid) +
                                                        " was removed or replaced: " + path);
    }
    return StaticCode(path, fd);
}

StaticCode StaticCode::self() { return ofProcess(::getpid(), -1); }

// The source is left with -1, so just one object closes the descriptor.
StaticCode::StaticCode(StaticCode&& o) noexcept : path_(std::move(o.path_)), fd_(std::exchange(o.fd_, -1)) {}
StaticCode& StaticCode::operator=(StaticCode&& o) noexcept {
    // Without this test a self-assignment would close the descriptor it goes on using.
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}
StaticCode::~StaticCode() {
    if (fd_ >= 0) ::close(fd_);
}

int StaticCode::openSignature() const { return openSignatureFile(path_); }

SigningInformation StaticCode::signingInformation() const {
    const int fd = openSignature();
    try {
        SigningInformation info = signingInformation(fd);
        ::close(fd);
        return info;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

namespace {

// Needs only the signature file, so malformed input is rejected before any of the code is hashed.
CmsPtr parseSignature(int signatureFd, const std::string& path) {
    const std::string sig = readSignatureFile(signatureFd, path);
    BioPtr sigBio(BIO_new_mem_buf(sig.data(), static_cast<int>(sig.size())));
    CmsPtr cms(d2i_CMS_bio(sigBio.get(), nullptr));
    if (!cms) throw CodeSignError(Kind::malformedSignature, "signature is not CMS: " + opensslError());
    // A signature with content of its own is refused, so the bytes verified can only be those of
    // the code file.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get())) {
        throw CodeSignError(Kind::malformedSignature, "signature is not a detached signed-data object");
    }
    // A single signer leaves no doubt about which certificate is the leaf in signerChain().
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        throw CodeSignError(Kind::malformedSignature, "signature must have exactly one signer");
    }
    return cms;
}

// The signer's chain as the signature carries it, checked on its own (not yet against the code).
SigningInformation signerChain(CMS_ContentInfo* cms) {
    // The signer certificate the signer info names, found among the embedded certificates
    // (CMS_verify has done this already when the code was checked first).
    if (CMS_set1_signers_certs(cms, nullptr, 0) < 0) ERR_clear_error();
    CertStackPtr signers(CMS_get0_signers(cms));
    // CMS_get0_signers returns borrowed certificates in a new stack: free the stack only.
    STACK_OF(X509)* signerStack = signers.release();
    X509* leaf = signerStack && sk_X509_num(signerStack) == 1 ? sk_X509_value(signerStack, 0) : nullptr;
    // The duplicate is owned here, so the leaf depends on neither the stack nor the CMS object.
    X509Ptr leafRef(leaf ? X509_dup(leaf) : nullptr);
    sk_X509_free(signerStack);
    if (!leafRef) throw CodeSignError(Kind::malformedSignature, "signer certificate not found");
    // Both tests are needed: for a certificate without the extension OpenSSL reports every usage
    // bit as set, so the mask alone would accept it.
    if ((X509_get_extension_flags(leafRef.get()) & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(leafRef.get()) & XKU_CODE_SIGN) == 0) {
        throw CodeSignError(Kind::invalidSignature, "signer certificate is not for code signing");
    }
    // The chain below holds bare pointers into this stack, which must therefore outlive it.
    CertStackPtr embedded(CMS_get1_certs(cms));
    std::vector<X509*> chain{leafRef.get()};
    X509* current = leafRef.get();
    // For a leaf L issued by I, itself issued by the self-issued R, the chain grows from {L} to
    // {L, I, R} and stops; a self-issued leaf stops it at once. X509_check_issued does not verify
    // signatures, so the chain found is still only a candidate. The first fitting certificate is
    // taken, with no going back to try another.
    while (X509_check_issued(current, current) != X509_V_OK) {
        if (static_cast<int>(chain.size()) >= kMaxChainLength) {
            throw CodeSignError(Kind::malformedSignature, "signer chain too long");
        }
        X509* issuer = nullptr;
        for (int i = 0; embedded && i < sk_X509_num(embedded.get()); ++i) {
            X509* c = sk_X509_value(embedded.get(), i);
            if (X509_check_issued(c, current) == X509_V_OK) {
                issuer = c;
                break;
            }
        }
        if (!issuer) throw CodeSignError(Kind::invalidSignature, "signer chain does not reach a root certificate");
        chain.push_back(issuer);
        current = issuer;
    }
    // Cryptographic and CA checks of the chain as found, anchored at its own root. Validity
    // periods are not checked: a signature stays valid after its certificate expires.
    StorePtr store(X509_STORE_new());
    X509_STORE_add_cert(store.get(), chain.back());
    CertStackPtr untrusted(sk_X509_new_null());
    for (std::size_t i = 1; i + 1 < chain.size(); ++i) {
        X509_up_ref(chain[i]);
        sk_X509_push(untrusted.get(), chain[i]);
    }
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // The context borrows the store, the leaf and the stack; being declared after them, it is
    // destroyed first.
    X509_STORE_CTX_init(ctx.get(), store.get(), leafRef.get(), untrusted.get());
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_NO_CHECK_TIME | X509_V_FLAG_X509_STRICT);
    if (X509_verify_cert(ctx.get()) != 1) {
        throw CodeSignError(Kind::invalidSignature,
                            std::string("signer chain does not verify: ") +
                                X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
    }
    SigningInformation info;
    for (X509* c : chain) info.push_back(toDer(c));
    return info;
}

}  // namespace

SigningInformation StaticCode::claimedSigningInformation() const {
    const int fd = openSignature();
    try {
        CmsPtr cms = parseSignature(fd, path_);
        ::close(fd);
        return signerChain(cms.get());
    } catch (...) {
        ::close(fd);
        throw;
    }
}

SigningInformation StaticCode::signingInformation(int signatureFd) const {
    CmsPtr cms = parseSignature(signatureFd, path_);
    struct stat st{};
    if (::fstat(fd_, &st) != 0) throw CodeSignError(Kind::io, "cannot read " + path_);
    // A file of exactly 134217728 bytes still passes.
    if (st.st_size > kMaxCodeSize) throw CodeSignError(Kind::invalidSignature, "code too large to check: " + path_);
    // An earlier verification leaves the offset at the end of the file, so without the rewind a
    // second call would hash nothing. The offset is shared, so two threads must not verify through
    // one object at once.
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw CodeSignError(Kind::io, "cannot read " + path_);
    // BIO_NOCLOSE leaves the descriptor to this object, whose destructor closes it.
    BioPtr content(BIO_new_fd(fd_, BIO_NOCLOSE));
    // The chain is checked below on its own; the trust decision is the caller's comparison.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        throw CodeSignError(Kind::invalidSignature, "signature does not match " + path_ + ": " + opensslError());
    }
    return signerChain(cms.get());
}

// Compares DER bytes, so a certificate reissued with the same name and key counts as a different
// signer. The emptiness tests matter because two empty vectors would compare equal.
bool sameSigner(const SigningInformation& a, const SigningInformation& b) {
    return !a.empty() && !b.empty() && a == b;
}

// The issuers in chainPem may come in any order, since signerChain() searches for them, but they
// must reach the self-issued root unless the certificate is one itself. That and the code-signing
// usage are checked when the signature is read, not here.
void signFile(const std::string& path, const std::string& certificatePem, const std::string& privateKeyPem,
              const std::string& chainPem) {
    BioPtr certBio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    BioPtr keyBio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!cert || !key) throw CodeSignError(Kind::malformedSignature, "signing certificate or key unreadable");
    CertStackPtr chain(sk_X509_new_null());
    BioPtr chainBio(BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size())));
    while (X509* c = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) sk_X509_push(chain.get(), c);
    // The loop above ends when no further certificate can be read, which queues an error; left
    // there, opensslError() would report it in place of the reason a signing failed.
    ERR_clear_error();
    BioPtr content(BIO_new_file(path.c_str(), "rb"));
    if (!content) throw CodeSignError(Kind::noSuchCode, "cannot read " + path);
    // CMS_BINARY signs the bytes as they are, without converting line endings, and has to match
    // the flag used for verifying.
    CmsPtr cms(CMS_sign(cert.get(), key.get(), chain.get(), content.get(), CMS_BINARY | CMS_DETACHED));
    if (!cms) throw CodeSignError(Kind::malformedSignature, "signing failed: " + opensslError());
    // Opening truncates an existing file, so it waits until signing has succeeded; a failed
    // signing leaves an older signature as it was.
    BioPtr out(BIO_new_file((path + kSignatureSuffix).c_str(), "wb"));
    if (!out || i2d_CMS_bio(out.get(), cms.get()) != 1) {
        throw CodeSignError(Kind::io, "cannot write " + path + kSignatureSuffix);
    }
}

}  // namespace platform::codesign
