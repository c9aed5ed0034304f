/*
 * Records what the two-factor code asks of its user interface, so a test can check it and then
 * answer by hand. The presenter keeps the screens in the order they were shown, each with the
 * handler it was given, and a test plays the user through that handler. The set-up flow notes each
 * operation as text and keeps its resolver; the promise of the operation stays open until the test
 * settles or drops that resolver.
 */
#pragma once

// Recording stand-ins for the two-factor screens: the sign-in presenter and the set-up flow.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "2FA/Auth2FAFlowUIPresenter.h"
#include "Shared/API/TwoFactorSetupFlowProtocol.h"

namespace orbis::testing {

class RecordingPresenter final : public Auth2FAFlowUIPresenter {
  public:
    struct Screen {
        enum class Kind { verifyCode, recoveryCode } kind;
        TwoFactorAuthMethodData method;
        std::optional<TwoFactorAuthMethodData> alternative;
        // Weak, as given: recording a screen must not keep the flow alive, since a test releases
        // the flow and expects its end.
        std::weak_ptr<Auth2FAFlowCodeHandler> handler;
    };

    void showVerifyCode(const TwoFactorAuthMethodData& flowMethod,
                        const std::optional<TwoFactorAuthMethodData>& alternateFlowMethod,
                        std::weak_ptr<Auth2FAFlowCodeHandler> handler) override {
        screens.push_back({Screen::Kind::verifyCode, flowMethod, alternateFlowMethod, std::move(handler)});
    }
    void showEnterRecoveryCode(const TwoFactorAuthMethodData& authMethodData,
                               std::weak_ptr<Auth2FAFlowCodeHandler> handler) override {
        screens.push_back({Screen::Kind::recoveryCode, authMethodData, std::nullopt, std::move(handler)});
    }
    void popToLastLoginScreen() override { ++pops; }

    // The handler the last screen was wired to.
    std::shared_ptr<Auth2FAFlowCodeHandler> handler() const {
        // Null before the first screen and also once the flow behind the last one is gone.
        return screens.empty() ? nullptr : screens.back().handler.lock();
    }

    std::vector<Screen> screens;
    int pops = 0;
};

class RecordingSetupFlow final : public TwoFactorSetupFlowProtocol {
  public:
    explicit RecordingSetupFlow(std::shared_ptr<Telemetra> telemetra) : telemetra_(std::move(telemetra)) {}

    void start(bool forced, Resolver<void> seal) override {
        calls.push_back(forced ? "start(forced)" : "start");
        // The parameter hides the member, hence this->. A later operation replaces the resolver of
        // an earlier one.
        this->seal = std::move(seal);
    }
    void startSMSSetup(Resolver<void> seal) override {
        calls.push_back("startSMSSetup");
        this->seal = std::move(seal);
    }
    void startTOTPSetup(Resolver<void> seal) override {
        calls.push_back("startTOTPSetup");
        this->seal = std::move(seal);
    }
    void remove(TwoFactorAuthMethod method, Resolver<void> seal) override {
        calls.push_back("remove " + std::string(TwoFactorAuthMethod::rawValue(method.method)));
        this->seal = std::move(seal);
    }
    std::optional<std::string> setupToken() const override { return token; }
    void setSetupToken(std::optional<std::string> t) override { token = std::move(t); }
    std::shared_ptr<Telemetra> telemetra() const override { return telemetra_; }

    std::vector<std::string> calls;
    std::optional<Resolver<void>> seal;
    std::optional<std::string> token;

  private:
    std::shared_ptr<Telemetra> telemetra_;
};

}  // namespace orbis::testing
