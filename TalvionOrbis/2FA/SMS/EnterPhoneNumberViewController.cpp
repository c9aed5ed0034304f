/*
 * Takes a phone number from the input, decides whether it may be sent and hands it to the set-up
 * flow. The input and its formatter report through delegate calls: a change clears the error and
 * sets the button, while leaving the field or pressing Return checks the number. numberIsPossible
 * is the test that the button, leaving and Return share. A send turns the controls off, and
 * sendFailed or resetState turns them on again.
 */
#include "2FA/SMS/EnterPhoneNumberViewController.h"

#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "2FA/TwoFactorScreen.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/Picker/PhoneNumberCountry.h"
#include "Common/Views/Picker/PhoneNumberFormatter.h"
#include "Common/Views/Picker/Views/CountryCodeButton.h"
#include "Common/Views/Picker/Views/ListPicker.h"
#include "Common/Views/Picker/Views/PhoneInput.h"
#include "Common/Views/TextInput/TextField.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {
const QSize kButtonSize{230, 28};
constexpr int kInputWidth = 230;
constexpr int kBottomInset = 24;
constexpr const char* kCountryLocale = "en-US";

QString loc(const char* key) {
    return QString::fromStdString(localized(key));
}
}  // namespace

EnterPhoneNumberViewController::EnterPhoneNumberViewController(
    std::weak_ptr<Setup2FAPhoneNumberHandler> delegate, std::optional<QString> currentRegion, QWidget* parent,
    platform::Scheduler& scheduler, platform::DispatchQueue& queue)
    : QWidget(parent), delegate_(std::move(delegate)), searchEngine_(QStringList{QStringLiteral("+")}) {
    // The formatter reports refused input to this screen. Ownership then moves into the input, so
    // later calls reach it through phoneInputField_->formatter().
    auto formatter = std::make_shared<PhoneNumberFormatter>(scheduler, queue);
    formatter->setDelegate(this);
    phoneInputField_ = new PhoneInput(loadPhoneNumberCountries(kCountryLocale), std::move(formatter),
                                      searchEngine_, kInputLimit, std::move(currentRegion), this, scheduler);
    phoneInputField_->setDelegate(this);
    setupViews();
}

// Left to Qt, the child would be deleted by the QWidget destructor, which runs after this class's
// members are destroyed. Deleting it here also takes it off the parent's list of children, so it
// is not deleted twice.
EnterPhoneNumberViewController::~EnterPhoneNumberViewController() {
    // The input uses the search engine, a member: it goes first.
    delete phoneInputField_;
}

void EnterPhoneNumberViewController::setupViews() {
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->configure(loc("enter_phone_number_title"), loc("enter_phone_number_subtitle"));

    QVBoxLayout* bottom = nullptr;
    bottomStackView_ = twofactor::makeColumn(this, &bottom);
    actionButton_ = new PrimaryButton();
    actionButton_->setTitle(loc("send_sms_code_button_title"));
    actionButton_->setFixedSize(kButtonSize);
    // The field starts without a number, so the button waits for phoneInputDidChange to find one
    // that is possible.
    actionButton_->setEnabled(false);
    QObject::connect(actionButton_, &QAbstractButton::clicked, this, [this] { actionButtonPressed(); });
    actionNoteLabel_ = new AttributedLabel();
    actionNoteLabel_->setAttributedText(
        attributed(loc("send_sms_code_note_title"), Palette::white60(), fontNamed("SF Pro Text Regular", 11),
                   TextAlignment::center, std::nullopt, LineBreakMode::byWordWrapping));
    // A starting width; layoutViews replaces it on each resize.
    actionNoteLabel_->setFixedWidth(420);
    bottom->addWidget(actionButton_, 0, Qt::AlignHCenter);
    bottom->addWidget(actionNoteLabel_, 0, Qt::AlignHCenter);
}

int EnterPhoneNumberViewController::digitCount() const {
    return static_cast<int>(PhoneNumberFormatter::digits(phoneInputField_->textField()->text()).size());
}

// Takes back an earlier error: the state and look of the input first, then the tooltip, which may
// not exist.
void EnterPhoneNumberViewController::showValid() {
    phoneInputField_->setCurrentState(InputState::valid);
    phoneInputField_->updateAppearance();
    if (auto* tooltip = phoneInputField_->tooltip()) tooltip->dismiss();
}

void EnterPhoneNumberViewController::phoneInputDidBeginEditing(PhoneInput&) {
    showValid();
}

bool EnterPhoneNumberViewController::numberIsPossible() const {
    return phoneInputField_->formatter()->isPossibleNumber(phoneInputField_->textField()->text());
}

void EnterPhoneNumberViewController::phoneInputDidChange(PhoneInput&) {
    showValid();
    actionButton_->setEnabled(numberIsPossible());
}

// A field without digits, empty or holding just "+", is left without a complaint. From one digit
// on, a number that is not possible gets the error.
void EnterPhoneNumberViewController::phoneInputDidEndEditing(PhoneInput& input) {
    if (digitCount() >= 1 && !numberIsPossible()) input.showError(loc("2fa_invalid_phone_number_tooltip"), *this);
}

void EnterPhoneNumberViewController::phoneInputDidSubmit(PhoneInput& input) {
    // Return sends only what the button would.
    if (!numberIsPossible()) {
        input.showError(loc("2fa_invalid_phone_number_tooltip"), *this);
        return;
    }
    sendCode();
}

// The refused input is reported under the field; the button keeps its state, as this call does not
// itself change the number.
void EnterPhoneNumberViewController::phoneNumberFormatterDidRejectInput(PhoneNumberFormatter&) {
    phoneInputField_->showError(loc("2fa_verify_number_code_tooltip"), *this);
}

void EnterPhoneNumberViewController::setControlsEnabled(bool enabled) {
    phoneInputField_->countryCodeButton()->setTitleEnabled(enabled);
    phoneInputField_->countryCodeButton()->updateAppearance();
    phoneInputField_->textField()->setEnabled(enabled);
    // Turning the controls on does not by itself allow a send: with a number that is not possible
    // in the field, the button stays off.
    actionButton_->setEnabled(enabled && numberIsPossible());
}

// Editing ends and the controls go off before the request is made, so neither the button nor the
// field can start a second send while the first is running. Success has no callback here, as the
// flow itself moves on to the next screen.
void EnterPhoneNumberViewController::sendCode() {
    twofactor::endEditing(*this);
    setControlsEnabled(false);
    actionButton_->progressIndicator().show(*actionButton_->titleLabel());
    const auto handler = delegate_.lock();
    if (!handler) return;
    const QString number =
        phoneInputField_->formatter()->internationalNumber(phoneInputField_->textField()->text());
    // The failure may arrive after the screen has been deleted; the QPointer is null by then and
    // the answer is dropped.
    QPointer<EnterPhoneNumberViewController> weak(this);
    handler->enableSMSMethod(number.toStdString(), [weak](const ErrorPtr& error) {
        if (weak) weak->sendFailed(error);
    });
}

// The controls come back before the message is shown, so the number can be corrected while the
// error is visible.
void EnterPhoneNumberViewController::sendFailed(const ErrorPtr& error) {
    setControlsEnabled(true);
    actionButton_->progressIndicator().hide();
    phoneInputField_->showError(twofactor::displayText(error), *this);
}

// The field has to be enabled before it is focused, because Qt gives no keyboard focus to a
// disabled widget.
void EnterPhoneNumberViewController::resetState() {
    setControlsEnabled(true);
    phoneInputField_->focus();
    actionButton_->progressIndicator().hide();
}

void EnterPhoneNumberViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
}

void EnterPhoneNumberViewController::layoutViews() {
    twofactor::layoutHeadlines(*this, *headlinesView_);
    // The width comes before the placing: it decides how the note wraps and so how tall the bottom
    // column is.
    actionNoteLabel_->setFixedWidth(std::max(0, width() - 2 * twofactor::kSideInset));
    twofactor::placeCentredAtBottom(*this, *bottomStackView_, kBottomInset);
    // The designed height, or a line of the input's texts with its insets (a larger system font).
    const int line = std::max(phoneInputField_->textField()->fontMetrics().height(),
                              phoneInputField_->countryCodeButton()->titleLabel()->sizeHint().height());
    // The larger of the two line heights counts, so neither the number nor the country code is cut
    // off.
    phoneInputField_->setGeometry((width() - kInputWidth) / 2, twofactor::kInputTop, kInputWidth,
                                  std::max(twofactor::kInputHeight, line + 2 * PhoneInput::kVerticalInset));
}

// A press beside the controls ends editing. Accepting the event keeps it from going on to the
// parent widget.
void EnterPhoneNumberViewController::mousePressEvent(QMouseEvent* event) {
    twofactor::endEditing(*this);
    event->accept();
}

}  // namespace orbis
