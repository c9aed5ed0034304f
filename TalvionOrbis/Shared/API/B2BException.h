#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace orbis {

using ErrorPtr = std::shared_ptr<const std::exception>;

// The backend's errors that the sign-in and two-factor code tell apart. Every case carries the
// backend's code and the member-facing text of that code (never the backend's own message).
class B2BException : public std::exception {
  public:
    enum class Case {
        invalidCredentials,                  // 1002, 1029
        authTypeNotExist,                    // 1003
        invalidGoogleToken,                  // 1004
        tokenNotFound,                       // 1006
        invalidMultiFactorCode,              // 1007, 301012, 301023
        invalidMultiFactorToken,             // 1008, 301022
        organizationNotFound,                // 1001, 301002
        memberNotFound,                      // 1018, 301003
        serverBundleNotFound,                // 301004
        locationCouldNotBeDetermined,        // 301005
        unableToGetRecommendations,          // 301006
        invalidIpAddress,                    // 301007
        requestValidationFailed,             // 1009
        authMethodDisabled,                  // 1010
        invalidAzureADToken,                 // 1011
        noAvailableAuthSettings,             // 1012
        invalidOktaAuthToken,                // 1013
        invalidOktaScopes,                   // 1014
        unableToVerifyEmailFromAccessToken,  // 1015
        missingMFACode,                      // 1016
        unableToLogInInactiveMembers,        // 1019
        memberIsSuspended,                   // 1020
        authInfoNotFound,                    // 1021
        platformNotFound,                    // 1022
        mandatoryAuthSettingNotAvailable,    // 1023
        platformNotConfigured,               // 1026
        authProviderClassNotFound,           // 1027
        emptyResponse,                       // 1028
        twoFactorAuthRequired,               // 1040
        twoFactorSetupRequired,              // 1042
    };

    B2BException(Case c, std::optional<std::int64_t> code, std::optional<std::string> message);

    // The case of a backend code, none for codes that map to the library's errors or to none.
    static std::optional<Case> caseForCode(std::int64_t code);

    Case kind() const { return case_; }
    bool is(Case c) const { return case_ == c; }
    const std::optional<std::int64_t>& code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }
    // The platform's generic description; screens show displayMessage() instead.
    const char* what() const noexcept override;

  private:
    Case case_;
    std::optional<std::int64_t> code_;
    std::optional<std::string> message_;
    std::string what_;
};

// The text a screen shows for any error: a B2BException's message (empty without one), a
// ClientAPIException's localized description, else the error's own description.
std::string displayMessage(const ErrorPtr& error);
std::string displayMessage(const std::exception& error);

// True only for the backend's B2BException of that case.
bool isInvalidMultiFactorToken(const ErrorPtr& error);
bool isTwoFactorAuthRequired(const ErrorPtr& error);
bool isTwoFactorSetupRequired(const ErrorPtr& error);

}  // namespace orbis
