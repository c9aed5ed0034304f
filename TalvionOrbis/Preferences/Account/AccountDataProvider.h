#pragma once

#include <optional>
#include <vector>

#include "Shared/API/TwoFactorAuthMethod.h"

namespace orbis {

class TwoFactorConfigurationRepository;

// One row of the account screen's two-factor section.
struct AccountViewType {
    enum class Kind { method, title, enableAnyMethod };
    Kind kind = Kind::title;
    std::optional<TwoFactorAuthMethod> method;  // for Kind::method

    static AccountViewType title() { return {Kind::title, std::nullopt}; }
    static AccountViewType enableAnyMethod() { return {Kind::enableAnyMethod, std::nullopt}; }
    static AccountViewType methodRow(TwoFactorAuthMethod m) { return {Kind::method, std::move(m)}; }
    bool operator==(const AccountViewType&) const = default;
};

// Decides the rows of the two-factor section from the stored methods: the title alone unless both
// an SMS and an authenticator-app method are stored (the first of each decides); then the enabled
// one first (the authenticator app when both are), or one enable row when neither is enabled.
class AccountDataProvider {
  public:
    explicit AccountDataProvider(const TwoFactorConfigurationRepository& repository) : repository_(repository) {}

    std::vector<AccountViewType> items() const;
    const TwoFactorConfigurationRepository& twoFactorConfigurationRepository() const { return repository_; }

  private:
    const TwoFactorConfigurationRepository& repository_;
};

}  // namespace orbis
