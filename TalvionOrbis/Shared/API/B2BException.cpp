/*
 * Turns numeric backend error codes into a smaller set of cases, and errors of several types into
 * text for display. caseForCode() does the mapping, and the predicates at the end let callers
 * branch on a case without casting the error themselves. The display functions look at the
 * concrete type first and use what() only as a last resort.
 */
#include "Shared/API/B2BException.h"

#include "BackendClientKit/ClientAPIException.h"

namespace orbis {

using C = B2BException::Case;

// Keeps the numeric code beside the case because the mapping loses detail: 1007, 301012 and 301023
// all become invalidMultiFactorCode, and only the code tells them apart.
B2BException::B2BException(Case c, std::optional<std::int64_t> code, std::optional<std::string> message)
    : case_(c), code_(code), message_(std::move(message)) {
    // Built once here so that what() can be noexcept and return a pointer that stays valid as long
    // as the exception is unchanged. The number is the enumerator's position, not the backend
    // code, so reordering the enum changes this text.
    what_ = "The operation could not be completed. (B2BException error " +
            std::to_string(static_cast<int>(c)) + ".)";
}

const char* B2BException::what() const noexcept {
    return what_.c_str();
}

// Codes come in two ranges, and one case may be reached from both: 1001 and 301002 each give
// organizationNotFound. An unlisted code, such as 1005, gives nullopt, leaving the caller to
// decide what an unknown error means.
std::optional<C> B2BException::caseForCode(std::int64_t code) {
    switch (code) {
        case 1002:
        case 1029:
            return C::invalidCredentials;
        case 1003:
            return C::authTypeNotExist;
        case 1004:
            return C::invalidGoogleToken;
        case 1006:
            return C::tokenNotFound;
        case 1007:
        case 301012:
        case 301023:
            return C::invalidMultiFactorCode;
        case 1008:
        case 301022:
            return C::invalidMultiFactorToken;
        case 1001:
        case 301002:
            return C::organizationNotFound;
        case 1018:
        case 301003:
            return C::memberNotFound;
        case 301004:
            return C::serverBundleNotFound;
        case 301005:
            return C::locationCouldNotBeDetermined;
        case 301006:
            return C::unableToGetRecommendations;
        case 301007:
            return C::invalidIpAddress;
        case 1009:
            return C::requestValidationFailed;
        case 1010:
            return C::authMethodDisabled;
        case 1011:
            return C::invalidAzureADToken;
        case 1012:
            return C::noAvailableAuthSettings;
        case 1013:
            return C::invalidOktaAuthToken;
        case 1014:
            return C::invalidOktaScopes;
        case 1015:
            return C::unableToVerifyEmailFromAccessToken;
        case 1016:
            return C::missingMFACode;
        case 1019:
            return C::unableToLogInInactiveMembers;
        case 1020:
            return C::memberIsSuspended;
        case 1021:
            return C::authInfoNotFound;
        case 1022:
            return C::platformNotFound;
        case 1023:
            return C::mandatoryAuthSettingNotAvailable;
        case 1026:
            return C::platformNotConfigured;
        case 1027:
            return C::authProviderClassNotFound;
        case 1028:
            return C::emptyResponse;
        case 1040:
            return C::twoFactorAuthRequired;
        case 1042:
            return C::twoFactorSetupRequired;
        default:
            return std::nullopt;
    }
}

std::string displayMessage(const std::exception& error) {
    // A backend error without a message yields an empty string, not the generic what() text, so
    // callers must be ready for an empty result.
    if (auto b2b = dynamic_cast<const B2BException*>(&error)) return b2b->message().value_or("");
    if (auto client = dynamic_cast<const BackendClientKit::ClientAPIException*>(&error)) {
        return client->localizedDescription();
    }
    return error.what();
}

std::string displayMessage(const ErrorPtr& error) {
    return error ? displayMessage(*error) : std::string();
}

namespace {
// The cast gives null for a null pointer and for an error of another type, so both simply answer
// false and the predicates below need no check beforehand.
bool isCase(const ErrorPtr& error, C c) {
    auto b2b = std::dynamic_pointer_cast<const B2BException>(error);
    return b2b && b2b->is(c);
}
}  // namespace

bool isInvalidMultiFactorToken(const ErrorPtr& error) {
    return isCase(error, C::invalidMultiFactorToken);
}
// True for an error whose case came from code 1040; the set-up demand, code 1042, is a separate
// case, so one error never satisfies both predicates.
bool isTwoFactorAuthRequired(const ErrorPtr& error) {
    return isCase(error, C::twoFactorAuthRequired);
}
bool isTwoFactorSetupRequired(const ErrorPtr& error) {
    return isCase(error, C::twoFactorSetupRequired);
}

}  // namespace orbis
