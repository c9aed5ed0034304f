#pragma once

#include <string>
#include <variant>
#include <vector>

#include "Shared/API/TwoFactorAuthMethod.h"

namespace orbis {

// The rows of the method choice: the headlines, then one row per method that can be set up.
class Choose2FAMethodDataProvider {
  public:
    struct Headlines {
        std::string title;
        std::string subtitle;
    };
    struct MethodRow {
        TwoFactorAuthMethod::Method method;
        std::string title;
        std::string subtitle;
        std::string buttonTitle;
    };
    using ViewType = std::variant<Headlines, MethodRow>;

    Choose2FAMethodDataProvider(std::string title, std::string subtitle)
        : title(std::move(title)), subtitle(std::move(subtitle)) {}

    // The headlines, the authenticator app, then SMS codes, whatever the member already has;
    // localised anew at each call.
    std::vector<ViewType> rows() const;

    std::string title;
    std::string subtitle;
};

}  // namespace orbis
