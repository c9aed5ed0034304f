#pragma once

#include <stdexcept>

namespace orbis {

// Why a sign-in ended without the backend saying so.
class AuthenticatorError : public std::runtime_error {
  public:
    enum class Case {
        appCancelled,      // the member cancelled the browser sign-in
        noRedirectUrl,     // the browser start answer had no sign-in address
        noOrganizationId,  // no organization is stored
        noAuthCode,        // no code to fetch the tokens with
        noAuthData,        // the sign-in passed but no tokens came
        invalidCallback,
        unknownError,
    };
    explicit AuthenticatorError(Case c) : std::runtime_error(text(c)), case_(c) {}
    Case kind() const { return case_; }

    static const char* text(Case c) {
        switch (c) {
            case Case::appCancelled:
                return "AuthenticatorError.appCancelled";
            case Case::noRedirectUrl:
                return "AuthenticatorError.noRedirectUrl";
            case Case::noOrganizationId:
                return "AuthenticatorError.noOrganizationId";
            case Case::noAuthCode:
                return "AuthenticatorError.noAuthCode";
            case Case::noAuthData:
                return "AuthenticatorError.noAuthData";
            case Case::invalidCallback:
                return "AuthenticatorError.invalidCallback";
            case Case::unknownError:
                return "AuthenticatorError.unknownError";
        }
        return "AuthenticatorError";
    }

  private:
    Case case_;
};

}  // namespace orbis
