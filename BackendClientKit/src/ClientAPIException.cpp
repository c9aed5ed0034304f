/*
 * Turns the backend's error answers into typed exceptions. mapException() parses the body into an
 * APIError, from() picks the case for its code, and the constructor puts together the text that
 * what() returns. A body that is absent, empty or of another shape ends as internalException with
 * the underlying error attached as the cause.
 */
#include "BackendClientKit/ClientAPIException.h"
#include "BackendClientKit/ExceptionMapExtension.h"

namespace BackendClientKit {

APIError::APIError(std::int64_t code, std::optional<std::string> message)
    : code_(code), message_(std::move(message)) {}

// Expects a body like {"errors": {"code": 1001, "message": "..."}}. The code is required; an
// absent or null message leaves message_ empty. Any other shape throws DecodingError, which
// mapException() catches.
APIError::APIError(const Json& value) {
    decoding::requireObject(value, "error body");
    auto errors = value.find("errors");
    if (errors == value.end()) throw DecodingError("no \"errors\"");
    decoding::requireObject(*errors, "errors");
    auto code = decoding::integer(*errors, "code");
    if (!code) throw DecodingError("errors.code missing");
    code_ = *code;
    message_ = decoding::text(*errors, "message");
}

bool APIError::operator==(const APIError& other) const {
    return code_ == other.code_ && message_ == other.message_;
}

ClientAPIException::ClientAPIException(Case c, std::optional<std::int64_t> code,
                                       std::optional<std::string> message, ErrorPtr cause)
    : case_(c), code_(code), message_(std::move(message)), cause_(std::move(cause)) {
    // The text is made once here because what() is noexcept and hands out a pointer into what_,
    // valid only as long as this exception lives. Parts that are absent are left out: code 1001
    // with message "denied" and no cause gives "unauthorizedException (1001): denied".
    what_ = toString(case_);
    if (code_) what_ += " (" + std::to_string(*code_) + ")";
    if (message_) what_ += ": " + *message_;
    if (cause_) what_ += std::string(" [") + cause_->what() + "]";
}

const char* ClientAPIException::what() const noexcept {
    return what_.c_str();
}

ClientAPIException ClientAPIException::from(const std::optional<APIError>& error, ErrorPtr cause) {
    // Without a decoded error the cause is all that is known, so it is kept here, unlike at the
    // end of this method.
    if (!error)
        return ClientAPIException(Case::internalException, std::nullopt, std::nullopt, std::move(cause));
    Case c = Case::internalException;
    switch (error->code()) {
        case 1000:
            c = Case::mandatoryParameterMissingException;
            break;
        case 1001:
            c = Case::unauthorizedException;
            break;
        case 1002:
            c = Case::invalidAuthorizationHeaderException;
            break;
        // Both codes end in one case; callers that must tell them apart still find the number in
        // the exception's code.
        case 1003:
        case 1009:
            c = Case::invalidRenewTokenException;
            break;
        case 1004:
            c = Case::invalidXIdentityException;
            break;
        case 1005:
            c = Case::invalidPasswordException;
            break;
        case 1006:
            c = Case::userAlreadyExistsException;
            break;
        case 1007:
            c = Case::invalidUsernameException;
            break;
        case 1008:
            c = Case::invalidIPAddressException;
            break;
        case 1011:
            c = Case::unableToFindRecommendedBundleException;
            break;
        case 2004:
            c = Case::usernameMustNotBeEmptyException;
            break;
        case 2005:
            c = Case::passwordMustNotBeEmptyException;
            break;
        // An unknown code stays internalException but keeps the backend's code and message, so a
        // new backend error is still readable in what().
        default:
            break;
    }
    // A backend error keeps no lower-level cause: the body said what went wrong.
    return ClientAPIException(c, error->code(), error->message());
}

const char* toString(ClientAPIException::Case c) {
    using C = ClientAPIException::Case;
    // There is no default label, so a compiler that checks enum switches can point out a new case
    // without a text. These texts become part of what().
    switch (c) {
        case C::mandatoryParameterMissingException:
            return "mandatoryParameterMissingException";
        case C::unauthorizedException:
            return "unauthorizedException";
        case C::invalidAuthorizationHeaderException:
            return "invalidAuthorizationHeaderException";
        case C::invalidRenewTokenException:
            return "invalidRenewTokenException";
        case C::invalidXIdentityException:
            return "invalidXIdentityException";
        case C::invalidPasswordException:
            return "invalidPasswordException";
        case C::userAlreadyExistsException:
            return "userAlreadyExistsException";
        case C::invalidUsernameException:
            return "invalidUsernameException";
        case C::invalidIPAddressException:
            return "invalidIPAddressException";
        // from() has no backend code that leads to this case.
        case C::invalidRenewTokenDateException:
            return "invalidRenewTokenDateException";
        case C::unableToFindRecommendedBundleException:
            return "unableToFindRecommendedBundleException";
        case C::internalException:
            return "internalException";
        case C::usernameMustNotBeEmptyException:
            return "usernameMustNotBeEmptyException";
        case C::passwordMustNotBeEmptyException:
            return "passwordMustNotBeEmptyException";
    }
    // Reached only by a value that is none of the enumerators.
    return "internalException";
}

// Works on the dynamic type. A null pointer passes through dynamic_cast as null, so no error and
// an error of another type both give nullopt.
std::optional<ClientAPIException::Case> clientAPICase(const ErrorPtr& error) {
    if (auto e = dynamic_cast<const ClientAPIException*>(error.get())) return e->kind();
    return std::nullopt;
}

// The result is a ClientAPIException for whatever failure comes in. Endpoint and status code are
// ignored: the case depends on the body alone, so a 401 without a readable body is an
// internalException.
ErrorPtr ClientAPIExceptionMapExtension::mapException(const EndpointProtocol* /*endpoint*/,
                                                      const std::optional<Bytes>& body,
                                                      std::optional<int> /*statusCode*/,
                                                      const ErrorPtr& underlying) {
    std::optional<APIError> apiError;
    if (body && !body->isEmpty()) {
        try {
            apiError = APIError(
                parseJson(std::string_view(body->constData(), static_cast<std::size_t>(body->size()))));
        } catch (const DecodingError&) {
        }
    }
    return std::make_shared<ClientAPIException>(ClientAPIException::from(apiError, underlying));
}

}  // namespace BackendClientKit
