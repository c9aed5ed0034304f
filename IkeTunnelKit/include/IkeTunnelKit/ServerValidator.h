#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "IkeTunnelKit/ServerValidationOperation.h"

namespace IkeTunnelKit {

// Starts the server certificate checks and keeps each running one alive until it has reported.
// The expected root is the one built into the library unless the application hands in another
// (test and demo builds take theirs from their settings). Checks report on the validator's own
// queue "IkeTunnelKit.ServerValidationQueue" (or inline, see ServerValidationOperation).
class ServerValidator final : public ServerValidationOperationDelegate,
                              public std::enable_shared_from_this<ServerValidator> {
public:
    struct Environment {
        std::vector<std::uint8_t> expectedRootCA = builtInRootCA();  // DER
        platform::Scheduler* scheduler = nullptr;                     // Scheduler::system() when none
    };

    static std::shared_ptr<ServerValidator> make(Environment environment);
    // The built-in root on the system scheduler.
    static std::shared_ptr<ServerValidator> make();

    // Checks `serverIp`; `handler` receives the result exactly once.
    void validate(const std::string& serverIp, ServerValidationOperation::CompletionHandler handler);
    // The checks still running.
    std::vector<std::shared_ptr<ServerValidationOperation>> operations() const;
    void operationDidFinish(const ServerValidationOperation& operation) override;

    // The root certificate compiled into the library (DER); empty when the build named none, and
    // then every check fails with missingLocalAnchorCert.
    static std::vector<std::uint8_t> builtInRootCA();
    // The DER bytes of the first certificate in PEM text; none when there is none.
    static std::optional<std::vector<std::uint8_t>> derFromPem(const std::string& pem);
    // The root certificate in a file (PEM or DER), as DER; none when the file holds no certificate.
    // For applications that take the root from their settings.
    static std::optional<std::vector<std::uint8_t>> rootCAFromFile(const std::filesystem::path& file);

private:
    explicit ServerValidator(Environment environment);

    Environment env_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ServerValidationOperation>> operations_;
};

}  // namespace IkeTunnelKit
