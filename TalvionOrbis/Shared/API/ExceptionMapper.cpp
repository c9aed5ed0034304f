/*
 * Turns a failed response's body into the error that the rest of the application handles.
 * mapException has B2BError::decode find a numeric code and look up its localized text, then
 * errorFor picks the exception type from that code. A body without a usable code becomes an
 * internal error with the fallback text. The HTTP status and the endpoint play no part in the
 * choice.
 */
#include "Shared/API/ExceptionMapper.h"

#include "BackendClientKit/ClientAPIException.h"
#include "Logger/AppLogger.h"
#include "Shared/API/B2BException.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {

using BackendClientKit::ClientAPIException;
using BackendClientKit::ErrorPtr;
using BackendClientKit::Json;

namespace {
constexpr const char* kFallbackKey = "API_UNKNOWN_ERROR";

// Accepts just a JSON integer: "1002" as text or 1002.0 gives none, as does a value that is not an
// object.
std::optional<std::int64_t> integerCode(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find("code");
    if (it == object.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(it->get<std::uint64_t>());
    }
    return std::nullopt;
}
}  // namespace

std::string B2BError::fallbackMessage(const Localization& localization) {
    // Only the shared instance's text is cached, and it then stays for the life of the process.
    // Other instances are asked each time, since a common cache would hand them the wrong text.
    if (&localization == &Localization::shared()) {
        static const std::string shared = localization.localized(kFallbackKey);
        return shared;
    }
    return localization.localized(kFallbackKey);
}

std::string B2BError::messageForCode(std::int64_t code, const Localization& localization) {
    // The exact key: a prefix match would give 1001 the text of 10010.
    const std::string key = "API_" + std::to_string(code);
    // The English table only decides whether the code has a text of its own; the text itself comes
    // from localized(). A code absent from that table gets the fallback.
    const auto& table = localization.englishStrings();
    if (table && table->count(key) != 0) return localization.localized(key);
    return fallbackMessage(localization);
}

std::optional<B2BError> B2BError::decode(const std::optional<BackendClientKit::Bytes>& body,
                                         const Localization& localization) {
    if (!body || body->isEmpty()) return std::nullopt;
    // With exceptions off, a malformed body, such as an HTML page, ends as none instead of
    // throwing.
    const Json json = Json::parse(body->constBegin(), body->constEnd(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto code = integerCode(json);
    // A top-level code wins; the nested one is read only without it. {"errors": {"code": 1007}}
    // gives 1007.
    if (!code) {
        auto errors = json.find("errors");
        if (errors != json.end()) code = integerCode(*errors);
    }
    if (!code) return std::nullopt;
    return B2BError(*code, messageForCode(*code, localization));
}

ErrorPtr ExceptionMapper::errorFor(const B2BError& error, const ErrorPtr& underlying) {
    using K = ClientAPIException::Case;
    const auto code = error.code();
    const auto& message = error.message();
    // These codes become the client library's own cases and are settled before B2BException is
    // consulted. For example, 1025 gives unauthorizedException.
    switch (code) {
        case 1000:
        case 301000:
            return std::make_shared<ClientAPIException>(K::mandatoryParameterMissingException, code, message,
                                                        underlying);
        case 1025:
        case 301001:
            return std::make_shared<ClientAPIException>(K::unauthorizedException, code, message, underlying);
        case 1005:
        case 1017:
            return std::make_shared<ClientAPIException>(K::invalidRenewTokenException, code, message,
                                                        underlying);
        default:
            break;
    }
    // A B2BException has no place for the underlying error, so it is dropped here. A code unknown
    // to both still keeps its number and text in an internalException.
    if (auto c = B2BException::caseForCode(code)) return std::make_shared<B2BException>(*c, code, message);
    return std::make_shared<ClientAPIException>(K::internalException, code, message, underlying);
}

ErrorPtr ExceptionMapper::mapException(const BackendClientKit::EndpointProtocol* /*endpoint*/,
                                       const std::optional<BackendClientKit::Bytes>& body,
                                       std::optional<int> /*statusCode*/, const ErrorPtr& underlying) {
    auto error = B2BError::decode(body, localization_);
    if (!error) {
        return std::make_shared<ClientAPIException>(ClientAPIException::Case::internalException, std::nullopt,
                                                    B2BError::fallbackMessage(localization_), underlying);
    }
    // The task gets its own copy of the error and does not use the mapper, so it may run after
    // both are gone. Bodies without a code have returned above and are not logged here.
    platform::DispatchQueue::main().async([e = *error] { logException(e); });
    return errorFor(*error, underlying);
}

void ExceptionMapper::logException(const B2BError& error) {
    appLogger().error("[Exception] Error code: " + std::to_string(error.code()) +
                          " | Message: " + error.message().value_or(""),
                      0, __FILE__, "logException(using:)", static_cast<unsigned>(__LINE__), {}, {}, true);
}

}  // namespace orbis
