#pragma once

#include <string>
#include <vector>

#include "Shared/API/TwoFactorModels.h"

namespace orbis {

// The recovery codes of a finished set-up in rows of 4, upper-cased, in the backend's order; the
// last row holds the rest. No codes, no rows.
class RecoveryCodesDataProvider {
  public:
    static constexpr std::size_t kCodesPerRow = 4;

    explicit RecoveryCodesDataProvider(TwoFactorRecoveryCodesList codesList)
        : codesList(std::move(codesList)) {}

    std::vector<std::vector<std::string>> rows() const;

    TwoFactorRecoveryCodesList codesList;
};

}  // namespace orbis
