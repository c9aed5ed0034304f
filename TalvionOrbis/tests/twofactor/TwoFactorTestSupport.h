#pragma once

// Recording stand-ins for the two-factor flows behind the screens, and the small moves the tests
// share: typing or pasting into a code input, finding the modal alert that a screen opened.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QTimer>

#include "2FA/Auth2FAFlowCodeHandler.h"
#include "2FA/Setup2FAFlowHandlers.h"
#include "Common/Views/TextInput/CodeInput/CodeInput.h"
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace orbis::testing {

inline ErrorPtr failure(const std::string& message) {
    return std::make_shared<std::runtime_error>(message);
}

// Every call, with the callbacks it was given, so a test answers when it wants.
struct RecordingSetupFlow final : Setup2FAPhoneNumberHandler,
                                  Setup2FASMSCodeHandler,
                                  Setup2FATOTPCodeHandler,
                                  Setup2FASuggestTOTPAppHandler,
                                  Setup2FARecoveryCodesHandler {
    std::vector<std::string> calls;
    setup2fa::SuccessCallback lastSuccess;
    setup2fa::FailureCallback lastFailure;

    void enableSMSMethod(const std::string& phoneNumber, setup2fa::FailureCallback onFailure) override {
        calls.push_back("enableSMSMethod " + phoneNumber);
        lastFailure = std::move(onFailure);
    }
    void activateSMSMethod(const std::string& code, setup2fa::FailureCallback onFailure) override {
        calls.push_back("activateSMSMethod " + code);
        lastFailure = std::move(onFailure);
    }
    void resendSMSCode(const std::string& phoneNumber, setup2fa::SuccessCallback onSuccess,
                       setup2fa::FailureCallback onFailure) override {
        calls.push_back("resendSMSCode " + phoneNumber);
        lastSuccess = std::move(onSuccess);
        lastFailure = std::move(onFailure);
    }
    void activateTOTPMethod(const std::string& code, const TwoFactorActivationKey& key,
                            setup2fa::FailureCallback onFailure) override {
        calls.push_back("activateTOTPMethod " + code + " " + key.token);
        lastFailure = std::move(onFailure);
    }
    void requestTOTPActivationKey(setup2fa::SuccessCallback onSuccess,
                                  setup2fa::FailureCallback onFailure) override {
        calls.push_back("requestTOTPActivationKey");
        lastSuccess = std::move(onSuccess);
        lastFailure = std::move(onFailure);
    }
    void recoveryCodesDidFinish() override { calls.push_back("recoveryCodesDidFinish"); }
};

struct RecordingAuthFlow final : Auth2FAFlowCodeHandler {
    std::vector<std::string> calls;
    std::function<void()> lastSuccess;
    FailureCallback lastFailure;

    void verify(const std::string& code, const TwoFactorAuthMethodData& method,
                FailureCallback onFailure) override {
        calls.push_back("verify " + code + " " +
                        std::string(TwoFactorAuthMethod::rawValue(method.method.method)) + " " +
                        method.token);
        lastFailure = std::move(onFailure);
    }
    void resendCode(const std::string& token, std::function<void()> onSuccess,
                    FailureCallback onFailure) override {
        calls.push_back("resendCode " + token);
        lastSuccess = std::move(onSuccess);
        lastFailure = std::move(onFailure);
    }
    void switchToAlternativeMethod(const TwoFactorAuthMethodData& alternative) override {
        calls.push_back("switchToAlternativeMethod " +
                        std::string(TwoFactorAuthMethod::rawValue(alternative.method.method)) + " " +
                        alternative.token);
    }
    void switchToRecoveryCode(const std::string& token) override {
        calls.push_back("switchToRecoveryCode " + token);
    }
};

inline TwoFactorAuthMethodData methodData(TwoFactorAuthMethod::Method method, std::string token,
                                          std::optional<std::string> phone = std::nullopt) {
    TwoFactorAuthMethodData data;
    data.method.method = method;
    data.method.enabled = true;
    if (phone) data.method.config = TwoFactorAuthMethodConfig{phone};
    data.token = std::move(token);
    return data;
}

// Puts `text` on the clipboard and pastes it into the box with the focus (the first empty one).
inline void pasteInto(CodeInput& input, const QString& text) {
    input.focus();
    QGuiApplication::clipboard()->setText(text);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
}

// Types `text` one key at a time into whichever box has the focus.
inline void typeInto(CodeInput& input, const QString& text) {
    input.focus();
    for (const QChar c : text) QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
}

inline QStringList boxTexts(const CodeInput& input) {
    QStringList texts;
    for (const auto* box : input.textFields()) texts.append(box->text());
    return texts;
}

inline int focusedBox(const CodeInput& input) {
    for (std::size_t i = 0; i < input.textFields().size(); ++i)
        if (input.textFields()[i]->hasFocus()) return static_cast<int>(i);
    return -1;
}

// Runs `answer` with the modal widget once one is open (checked every 5 ms from the event loop that
// the modal call runs), so a test can act inside a blocking modal loop.
inline void whenModalOpens(std::function<void(QWidget&)> answer) {
    auto* poll = new QTimer();
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer = std::move(answer)] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        answer(*modal);
    });
    poll->start();
}

}  // namespace orbis::testing
