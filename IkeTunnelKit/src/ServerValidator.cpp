/*
 * Starts server checks against an expected root CA and holds an unfinished check in a list until
 * it reports; it also turns root certificates into DER bytes. validate gives the check a weak
 * reference to this object, and operationDidFinish drops the finished check from the list. mutex_
 * guards that list.
 */
#include "IkeTunnelKit/ServerValidator.h"

#include <algorithm>
#include <fstream>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "ServerRootCA.h"

namespace IkeTunnelKit {

ServerValidator::ServerValidator(Environment environment)
    : env_(std::move(environment)),
      queue_(std::make_shared<platform::SerialQueue>("IkeTunnelKit.ServerValidationQueue")) {
    if (!env_.scheduler) env_.scheduler = &platform::Scheduler::system();
}

// Ownership by a shared_ptr is required: validate relies on weak_from_this(), which is empty for
// an object that no shared_ptr owns.
std::shared_ptr<ServerValidator> ServerValidator::make(Environment environment) {
    return std::shared_ptr<ServerValidator>(new ServerValidator(std::move(environment)));
}

std::shared_ptr<ServerValidator> ServerValidator::make() { return make(Environment{}); }

void ServerValidator::validate(const std::string& serverIp, ServerValidationOperation::CompletionHandler handler) {
    // Created before the lock is taken, since a check that reports while being built may call
    // operationDidFinish, which locks mutex_ too.
    auto op = ServerValidationOperation::make(serverIp, std::move(handler), weak_from_this(),
                                              {env_.expectedRootCA, env_.scheduler, queue_});
    std::lock_guard lock(mutex_);
    // A check that reported during its construction is not kept; one that reports from now on
    // removes itself under the same lock, after this append.
    if (!op->isFinished()) operations_.push_back(std::move(op));
}

std::vector<std::shared_ptr<ServerValidationOperation>> ServerValidator::operations() const {
    std::lock_guard lock(mutex_);
    return operations_;
}

void ServerValidator::operationDidFinish(const ServerValidationOperation& operation) {
    std::lock_guard lock(mutex_);
    std::erase_if(operations_, [&](const auto& op) { return op.get() == &operation; });
}

std::vector<std::uint8_t> ServerValidator::builtInRootCA() {
    const std::string bytes(reinterpret_cast<const char*>(detail::kServerRootCA), detail::kServerRootCASize);
    // PEM is recognised only at the very first byte; other content is returned unparsed, as DER.
    // PEM that does not parse gives an empty vector.
    if (bytes.rfind("-----BEGIN", 0) == 0) return derFromPem(bytes).value_or(std::vector<std::uint8_t>{});
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> ServerValidator::derFromPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio) return std::nullopt;
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return std::nullopt;
    // A null pointer makes i2d_X509 allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    X509_free(cert);
    if (length <= 0) return std::nullopt;
    std::vector<std::uint8_t> der(out, out + length);
    OPENSSL_free(out);
    return der;
}

std::optional<std::vector<std::uint8_t>> ServerValidator::rootCAFromFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find("-----BEGIN CERTIFICATE-----") != std::string::npos) return derFromPem(bytes);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(bytes.size()));
    if (!cert) return std::nullopt;
    X509_free(cert);
    // d2i_X509 moves p past what it parsed, so trailing bytes are refused: a 900-byte certificate
    // in a 904-byte file leaves p four bytes short of the end.
    if (p != reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace IkeTunnelKit
