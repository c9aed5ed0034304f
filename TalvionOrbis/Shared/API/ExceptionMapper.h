#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BackendClientKit/ExceptionMapExtension.h"
#include "Shared/Localization.h"

namespace orbis {

// The backend's error body: {"code": <integer>, ...}, also accepted inside {"errors": {...}}. The
// body's own message is never read: `message` is the member-facing text of the code, from the
// English string table's exact key "API_<code>", else the fallback text of "API_UNKNOWN_ERROR".
class B2BError {
  public:
    B2BError(std::int64_t code, std::optional<std::string> message)
        : code_(code), message_(std::move(message)) {}
    // None when the bytes are not JSON or hold no integer "code".
    static std::optional<B2BError> decode(const std::optional<BackendClientKit::Bytes>& body,
                                          const Localization& localization = Localization::shared());

    std::int64_t code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }

    // The text of "API_<code>", or the fallback error text.
    static std::string messageForCode(std::int64_t code,
                                      const Localization& localization = Localization::shared());
    // The text of "API_UNKNOWN_ERROR" (for the shared tables computed once per process).
    static std::string fallbackMessage(const Localization& localization = Localization::shared());

  private:
    std::int64_t code_;
    std::optional<std::string> message_;
};

// The application's exception mapper, given to every backend manager. A body with a code becomes
// the library's ClientAPIException for the codes the library acts upon (unauthorized 1025/301001:
// renewal; invalid renew token 1005/1017: tokens deleted; missing parameter 1000/301000), the
// application's B2BException for the codes the screens tell apart, and internalException for every
// other code; each such error is logged once, on the main queue. No body (or not one of ours):
// internalException without a code, with the fallback text, nothing logged.
class ExceptionMapper final : public BackendClientKit::ExceptionMapExtension {
  public:
    explicit ExceptionMapper(const Localization& localization = Localization::shared())
        : localization_(localization) {}

    BackendClientKit::ErrorPtr mapException(const BackendClientKit::EndpointProtocol* endpoint,
                                            const std::optional<BackendClientKit::Bytes>& body,
                                            std::optional<int> statusCode,
                                            const BackendClientKit::ErrorPtr& underlying) override;

    // The error for a decoded body.
    static BackendClientKit::ErrorPtr errorFor(const B2BError& error,
                                               const BackendClientKit::ErrorPtr& underlying = {});

    // "[Exception] Error code: <code> | Message: <message>" at error level.
    static void logException(const B2BError& error);

  private:
    const Localization& localization_;
};

}  // namespace orbis
