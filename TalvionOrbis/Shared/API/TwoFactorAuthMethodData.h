#pragma once

#include <string>

#include "Shared/API/TwoFactorAuthMethod.h"

namespace orbis {

// One usable second-factor method of a sign-in, with the two-factor token of the sign-in answer
// that every call for it carries.
struct TwoFactorAuthMethodData {
    TwoFactorAuthMethod method;
    std::string token;

    bool operator==(const TwoFactorAuthMethodData&) const = default;
};

}  // namespace orbis
