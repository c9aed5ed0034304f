#pragma once

#include <memory>
#include <optional>

#include <QLocale>
#include <QWidget>

#include "2FA/Setup2FAFlowHandlers.h"
#include "Common/Views/Picker/CountrySearch.h"
#include "Common/Views/Picker/PhoneInputModel.h"
#include "Common/Views/Picker/PhoneNumberFormatterDelegate.h"
#include "Common/Views/Picker/Views/PhoneInputDelegate.h"
#include "Onboarding/NavigationController.h"
#include "dispatch/DispatchQueue.h"
#include "time/Scheduler.h"

class QLabel;

namespace orbis {

class AttributedLabel;
class CenteredHeadlinesView;
class PhoneInput;
class PrimaryButton;

// The first screen of setting up SMS codes: a country and a mobile number (countries named in US
// English, the search ignoring "+", at most 15 digits; a number pasted in international form picks
// its country), and a send button, and Return, that take a number of a length the country's numbers
// can have. A send hands the number in E.164 to the set-up flow and waits busy; only a failure comes
// back, which brings the controls back and shows the message under the input.
class EnterPhoneNumberViewController : public QWidget,
                                       public PhoneInputDelegate,
                                       public PhoneNumberFormatterDelegate,
                                       public NavigationController {
  public:
    static constexpr int kInputLimit = 15;

    // `currentRegion` chooses the country shown at first (the system locale's; none: "US").
    explicit EnterPhoneNumberViewController(
        std::weak_ptr<Setup2FAPhoneNumberHandler> delegate,
        std::optional<QString> currentRegion = PhoneInputModel::regionCode(QLocale::system()),
        QWidget* parent = nullptr, platform::Scheduler& scheduler = platform::Scheduler::system(),
        platform::DispatchQueue& queue = platform::DispatchQueue::main());
    ~EnterPhoneNumberViewController() override;

    CenteredHeadlinesView* headlinesView() const { return headlinesView_; }
    PhoneInput* phoneInputField() const { return phoneInputField_; }
    PrimaryButton* actionButton() const { return actionButton_; }
    AttributedLabel* actionNoteLabel() const { return actionNoteLabel_; }
    QWidget* bottomStackView() const { return bottomStackView_; }

    // The ASCII digits in the field.
    int digitCount() const;
    void actionButtonPressed() { sendCode(); }

    void phoneInputDidBeginEditing(PhoneInput& input) override;
    void phoneInputDidChange(PhoneInput& input) override;
    void phoneInputDidEndEditing(PhoneInput& input) override;
    void phoneInputDidSubmit(PhoneInput& input) override;
    void phoneNumberFormatterDidRejectInput(PhoneNumberFormatter& formatter) override;

    void resetState() override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void setupViews();
    void layoutViews();
    void setControlsEnabled(bool enabled);
    void sendCode();
    void sendFailed(const ErrorPtr& error);
    void showValid();
    bool numberIsPossible() const;

    std::weak_ptr<Setup2FAPhoneNumberHandler> delegate_;
    CountrySearch searchEngine_;
    CenteredHeadlinesView* headlinesView_ = nullptr;
    PhoneInput* phoneInputField_ = nullptr;
    PrimaryButton* actionButton_ = nullptr;
    AttributedLabel* actionNoteLabel_ = nullptr;
    QWidget* bottomStackView_ = nullptr;
};

}  // namespace orbis
