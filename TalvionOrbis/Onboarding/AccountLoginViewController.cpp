/*
 * Runs the password sign-in step of onboarding: it checks the two fields, sends them to the
 * authenticator and then moves the navigation on or shows an error. The text inputs report their
 * edits back here as delegate calls, and these set each field's state, from which
 * updateSignInButton derives whether the button is on. Three flags carry the flow between calls:
 * spinning_ marks a sign-in under way, validateEmailRealtime_ has the address checked at each
 * edit, and resetInputsStateOnType_ keeps the marks of refused credentials until the next edit.
 * Errors appear either as a banner or as a hint at the address, one replacing the other.
 */
#include "Onboarding/AccountLoginViewController.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextInput/SecureTextInput.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextTemplate.h"
#include "Onboarding/CredentialsValidator.h"
#include "Shared/API/API.h"
#include "Shared/API/Authenticator.h"
#include "Shared/API/B2BException.h"
#include "Shared/API/BackendHosts.h"
#include "Shared/API/OrganizationManager.h"
#include "Shared/Localization.h"
#include "Telemetra/Telemetra.h"
#include "workspace/Workspace.h"

namespace orbis {

namespace {

constexpr int kColumnWidth = 222;
// The column's layout margin on each side.
constexpr int kColumnInset = 9;
constexpr const char* kForgotPasswordPath = "/forgot-password";

QString text(const char* key) {
    return QString::fromStdString(localized(key));
}

// The Ignored width policy keeps a long text from widening the column: the label takes the width
// it is given and wraps.
QLabel* makeLabel(QWidget* parent, const QColor& colour, std::optional<QFont> font) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // the organization identifier is the member's text
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    if (font) label->setFont(*font);
    return label;
}

// Does nothing without a telemetra, so callers need not check for one.
void reportLogin(const std::shared_ptr<Telemetra>& telemetra, TelemetraLabel label) {
    if (!telemetra) return;
    telemetra->send(TelemetraEvent::login(TelemetraAction::loginWithPassword, std::string(labelText(label))));
}

}  // namespace

AccountLoginViewController::AccountLoginViewController(OrganizationManager& organizationManager,
                                                       std::shared_ptr<Authenticator> authenticator,
                                                       platform::workspace::Workspace& workspace,
                                                       std::shared_ptr<Telemetra> telemetra,
                                                       platform::Scheduler& scheduler, QWidget* parent)
    : OnboardingViewController(organizationManager, parent),
      manager_(organizationManager),
      authenticator_(std::move(authenticator)),
      workspace_(workspace),
      telemetra_(std::move(telemetra)),
      signInText_(makeLabel(this, Qt::white, orbis::font(FontFace::displayMedium, 22))),
      descriptionText_(makeLabel(this, Palette::white60(), orbis::font(FontFace::textRegular, 13))),
      errorView_(new ErrorView(this)),
      emailInputField_(new TextInput(false, this, scheduler)),
      passwordInputField_(new SecureTextInput(false, this, scheduler)),
      signInButton_(new PrimaryButton(this)),
      forgotPasswordText_(makeLabel(this, Palette::white30(), orbis::font(FontFace::textLight, 11))),
      forgotPasswordButton_(new QPushButton(this)) {
    errorView_->hide();
    forgotPasswordButton_->setFlat(true);
    forgotPasswordButton_->setCursor(Qt::PointingHandCursor);
    // Tab reaches the link (a click leaves the focus in the inputs) and rings it.
    forgotPasswordButton_->setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(forgotPasswordButton_);
    if (auto light = orbis::font(FontFace::textLight, 11)) forgotPasswordButton_->setFont(*light);
    forgotPasswordButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0; }")
            .arg(Palette::blue().name()));
    // Undoes makeLabel's wrapping and Ignored width for this label: stackLinkWhenTooWide needs its
    // size hint to be the width of the text on one line.
    forgotPasswordText_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    forgotPasswordText_->setWordWrap(false);
    connect(signInButton_, &QAbstractButton::clicked, this, [this] { signIn(); });
    connect(forgotPasswordButton_, &QPushButton::clicked, this, [this] { openForgotPasswordPage(); });

    auto* link = new QHBoxLayout;
    // Kept so that stackLinkWhenTooWide can rearrange the row later.
    link_ = link;
    link->setSpacing(3);
    link->addStretch(1);
    link->addWidget(forgotPasswordText_);
    link->addWidget(forgotPasswordButton_);
    link->addStretch(1);

    auto* column = new QVBoxLayout;
    // The gaps are all set by addSpacing below, and the stretches at both ends centre the column
    // vertically.
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(signInText_);
    column->addSpacing(6);
    column->addWidget(descriptionText_);
    column->addSpacing(16);
    column->addWidget(errorView_);
    column->addSpacing(8);
    column->addWidget(emailInputField_);
    column->addSpacing(8);
    column->addWidget(passwordInputField_);
    column->addSpacing(16);
    column->addWidget(signInButton_);
    column->addSpacing(12);
    column->addLayout(link);
    column->addStretch(1);

    auto* row = new QHBoxLayout(this);
    // The left margin starts the column 9 pixels to the right of the first kImageWidth pixels.
    row->setContentsMargins(kImageWidth + 9, 0, 0, 0);
    row->setSpacing(0);
    auto* holder = new QWidget(this);
    holder->setFixedWidth(kColumnWidth);
    holder->setLayout(column);
    row->addWidget(holder);
    row->addStretch(1);

    // Comes last because it fills the widgets made above and may rearrange the link row.
    setupView();
}

AccountLoginViewController::~AccountLoginViewController() = default;

SecureTextInput* AccountLoginViewController::passwordInputField() const {
    // The cast holds because the constructor makes this field a SecureTextInput; a change of type
    // there must be made here too.
    return static_cast<SecureTextInput*>(passwordInputField_);
}

void AccountLoginViewController::setupView() {
    // Set before the base's setupView runs, so that the base finds it in place.
    imageName = kDefaultImageName;
    OnboardingViewController::setupView();
    emailInputField_->setDelegate(this);
    passwordInputField_->setDelegate(this);
    emailInputField_->textField()->setPlaceholder(text("email_placeholder"));
    passwordInputField_->textField()->setPlaceholder(text("password_placeholder"));
    // Without an organization identifier the title is filled with an empty text.
    signInText_->setText(fillArguments(text("login_screen_title_format"),
                                       {QString::fromStdString(organizationId.value_or(""))}));
    descriptionText_->setText(text("enter_your_credentials"));
    signInButton_->setTitle(text("sign_in"));
    forgotPasswordText_->setText(text("forgot_password"));
    forgotPasswordButton_->setText(text("reset_password"));
    // Has to follow the two link texts, whose widths it measures.
    stackLinkWhenTooWide();
    updateSignInButton();
}

void AccountLoginViewController::stackLinkWhenTooWide() {
    // The question and its link side by side when they fit in the column, else the link under it.
    const int room = kColumnWidth - 2 * kColumnInset;
    // The room is 222 - 2 * 9 = 204. A question 120 wide and a link 70 wide need 120 + 3 + 70 =
    // 193 and stay side by side; a question of 150 needs 223, and the link moves below it. Nothing
    // here turns a stacked pair back into a row.
    const int needed = forgotPasswordText_->sizeHint().width() + link_->spacing() +
                       forgotPasswordButton_->sizeHint().width();
    if (needed <= room) return;
    // On a line of its own the question may wrap within the full column width.
    forgotPasswordText_->setWordWrap(true);
    forgotPasswordText_->setAlignment(Qt::AlignHCenter);
    while (QLayoutItem* item = link_->takeAt(0)) delete item;  // (the widgets stay)
    link_->setDirection(QBoxLayout::TopToBottom);
    link_->setSpacing(2);
    link_->addWidget(forgotPasswordText_);
    link_->addWidget(forgotPasswordButton_, 0, Qt::AlignHCenter);
}

// A press that reaches the view itself ends the editing. The focused input's hint is not dismissed
// here, since losing the focus brings that input to its own check.
void AccountLoginViewController::mousePressEvent(QMouseEvent* event) {
    for (TextInput* input : {emailInputField_, passwordInputField_}) {
        if (!input->isFocused() && input->tooltip()) input->tooltip()->dismiss();
    }
    resignInputsFocus();
    QWidget::mousePressEvent(event);
}

void AccountLoginViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a restored window, and must not
    // move the focus.
    if (event->spontaneous()) return;
    // Reached from the organization step, whose look-up took the focus from its input, the screen
    // would leave the keyboard nowhere: an address typed at once lands in the e-mail field.
    QWidget* focused = window() != nullptr ? window()->focusWidget() : nullptr;
    // A focus already inside this view is left where it is.
    if (focused == nullptr || !isAncestorOf(focused))
        emailInputField_->textField()->setFocus(Qt::OtherFocusReason);
}

// Brings the screen back to an empty form. A successful sign-in leaves the inputs off and the
// indicator running, so a return to this screen needs this call.
void AccountLoginViewController::resetState() {
    // Must come before the setFocus below, as a disabled field cannot take the focus.
    setInputsEnabled(true);
    if (spinning_) {
        spinning_ = false;
        signInButton_->progressIndicator().hide();
    }
    emailInputField_->textField()->clear();
    passwordInputField_->textField()->clear();
    // Enabling the inputs enabled the button too; with both fields empty it is off again.
    updateSignInButton();
    emailInputField_->textField()->setFocus(Qt::OtherFocusReason);
}

// Checks the fields, locks the form and starts the login. It can stop before the login in three
// ways: silently on an empty field, with the hint on a malformed address, and silently while an
// earlier sign-in still runs.
void AccountLoginViewController::signIn() {
    // White space around a pasted address is never part of it.
    emailInputField_->trimWhitespace();
    const bool emailValid = validateEmail();
    // Called for its effect on the field's state; the emptiness it returns is tested below,
    // together with the address.
    validatePassword();
    // Read after the trimming, so the address goes out without surrounding spaces. The password is
    // sent exactly as typed.
    const QString email = emailInputField_->textField()->text();
    const QString password = passwordInputField_->textField()->text();
    if (email.isEmpty() || password.isEmpty()) return;
    if (!emailValid) {
        // From here each edit checks the address again, until it is valid.
        validateEmailRealtime_ = true;
        showInvalidEmailHint();
        updateSignInButton();
        return;
    }
    if (spinning_) return;  // a sign-in is under way
    // The focus goes before the inputs are switched off: the end of an edit leads to
    // updateSignInButton, which could switch the button on again if it ran after the locking.
    resignInputsFocus();
    setInputsEnabled(false);
    hideError();
    spinning_ = true;
    signInButton_->progressIndicator().show(*signInButton_->titleLabel());

    // The login may settle after this view is gone. The callbacks therefore hold the view and the
    // navigation weakly, and test both before use, but own the telemetra, so that a success is
    // still reported.
    QPointer<AccountLoginViewController> self(this);
    std::weak_ptr<OnboardingNavigationDelegate> weakDelegate = delegate;
    std::shared_ptr<Telemetra> telemetra = telemetra_;
    std::weak_ptr<Authenticator> weakAuthenticator = authenticator_;
    auto authenticator = weakAuthenticator.lock();
    if (!authenticator) return;  // never settles: no sign-in engine
    authenticator->login(email.toStdString(), password.toStdString())
        .done(
            [self, weakDelegate, telemetra](Authenticator::AuthenticatorOutput output) {
                // This outcome leads back to the last login screen and is not reported as a login.
                if (output == Authenticator::AuthenticatorOutput::didSetup2FA) {
                    if (auto navigation = weakDelegate.lock()) navigation->popToLastLoginScreen();
                    return;
                }
                // The next step is shown only if this view still exists; the report below is sent
                // either way.
                if (self) {
                    if (auto navigation = weakDelegate.lock()) navigation->showVPNProfile();
                }
                reportLogin(telemetra, TelemetraLabel::loginSuccessful);
            },
            [self](const ErrorPtr& error) {
                // With the view gone, a failure is neither shown nor reported.
                if (!self) return;
                // Switches the button on whatever the fields hold, so it has to precede
                // handleLoginError, which may switch the button off again through
                // updateSignInButton.
                self->setInputsEnabled(true);
                if (self->spinning_) {
                    self->spinning_ = false;
                    self->signInButton_->progressIndicator().hide();
                }
                self->handleLoginError(error);
            });
}

// Tells the backend's own errors from all others. A B2BException shows the message it carries and
// is reported as an unsuccessful login; anything else shows displayMessage's text, with no report
// and the field states untouched.
void AccountLoginViewController::handleLoginError(const ErrorPtr& error) {
    if (auto backend = std::dynamic_pointer_cast<const B2BException>(error)) {
        if (backend->is(B2BException::Case::invalidCredentials)) {
            // Both fields are marked, not one of them. The flag set below makes the next edit in
            // either field clear both marks.
            for (TextInput* input : {emailInputField_, passwordInputField_}) {
                input->setCurrentState(InputState::invalid);
                input->updateAppearance();
            }
            resetInputsStateOnType_ = true;
        }
        showError(QString::fromStdString(backend->message().value_or("")));
        // After refused credentials both states are invalid, so this switches the button off until
        // the member edits a field.
        updateSignInButton();
        reportLogin(telemetra_, TelemetraLabel::loginUnsuccessful);
        return;
    }
    showError(QString::fromStdString(displayMessage(error)));
}

void AccountLoginViewController::resignInputsFocus() {
    // Takes the focus only from a widget within this view; a focus elsewhere in the application is
    // left alone.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
}

// Sets the button without looking at the fields. When enabling, follow with updateSignInButton
// wherever a field may be empty or marked invalid.
void AccountLoginViewController::setInputsEnabled(bool enabled) {
    emailInputField_->textField()->setEnabled(enabled);
    passwordInputField_->textField()->setEnabled(enabled);
    signInButton_->setEnabled(enabled);
}

void AccountLoginViewController::showError(const QString& message) {
    // One error at a time: the banner replaces the address hint.
    for (TextInput* input : {emailInputField_, passwordInputField_}) {
        if (input->tooltip()) input->tooltip()->dismiss();
    }
    errorView_->errorMessageView()->setMessage(message);
    errorView_->show();
}

void AccountLoginViewController::hideError() {
    errorView_->hide();
}

void AccountLoginViewController::showInvalidEmailHint() {
    // The reverse of showError: here the address hint replaces the banner.
    hideError();
    if (TooltipView* tooltip = emailInputField_->tooltip())
        tooltip->show(text("invalid_email"), *this, *emailInputField_);
}

// Marks the field and tells whether it holds a well-formed address. An empty field returns false
// yet is marked valid, so it shows no error; callers that must tell empty from malformed have to
// test the text themselves.
bool AccountLoginViewController::validateEmail() {
    if (!validateEmailRealtime_) emailInputField_->trimWhitespace();
    // While the member types, the field keeps its spaces; the check ignores those around the text.
    const QString email = emailInputField_->textField()->text().trimmed();
    if (email.isEmpty()) {
        emailInputField_->setCurrentState(InputState::valid);
        emailInputField_->updateAppearance();
        return false;
    }
    const bool valid = CredentialsValidator::isValidEmail(email);
    emailInputField_->setCurrentState(valid ? InputState::valid : InputState::invalid);
    emailInputField_->updateAppearance();
    return valid;
}

// Always clears the field's mark, as no rule for passwords is checked here; the result only says
// whether there is any text. The invalid mark on this field comes from handleLoginError.
bool AccountLoginViewController::validatePassword() {
    passwordInputField_->setCurrentState(InputState::valid);
    passwordInputField_->updateAppearance();
    return !passwordInputField_->textField()->text().isEmpty();
}

void AccountLoginViewController::updateSignInButton() {
    // Text alone is not enough: after refused credentials both fields are still filled, but their
    // invalid states keep the button off.
    signInButton_->setEnabled(!emailInputField_->textField()->text().isEmpty() &&
                              emailInputField_->currentState() == InputState::valid &&
                              !passwordInputField_->textField()->text().isEmpty() &&
                              passwordInputField_->currentState() == InputState::valid);
}

void AccountLoginViewController::textInputDidBeginEditing(TextInput& input) {
    if (TooltipView* tooltip = input.tooltip()) tooltip->dismiss();
}

void AccountLoginViewController::textInputDidChange(TextInput& input) {
    // The edit answers whatever error was shown: the hint and the banner go.
    for (TextInput* each : {emailInputField_, passwordInputField_}) {
        if (each->tooltip()) each->tooltip()->dismiss();
    }
    hideError();
    // Clears the marks left by refused credentials from both fields, since the edit of one makes a
    // new pair. It has to happen before updateSignInButton reads the states.
    if (resetInputsStateOnType_) {
        for (TextInput* each : {emailInputField_, passwordInputField_}) {
            each->setCurrentState(InputState::valid);
            each->updateAppearance();
        }
        resetInputsStateOnType_ = false;
    }
    updateSignInButton();
    if (&input == emailInputField_ && validateEmailRealtime_) {
        // Once the address is valid, checking at each edit stops. If the member leaves the field
        // with "ann" in it, the hint shows and the checks begin; the edit that completes the
        // address ends them, and later edits go unchecked until the field is left again.
        if (validateEmail()) validateEmailRealtime_ = false;
        updateSignInButton();
    }
}

void AccountLoginViewController::textInputDidEndEditing(TextInput& input) {
    // Leaving an empty field is no error: no check runs and its state stays as it was.
    if (input.textField()->text().isEmpty()) {
        updateSignInButton();
        return;
    }
    // The marks of refused credentials stay until an edit. Without this return, validatePassword
    // would clear the password's mark as soon as the member left the field.
    if (resetInputsStateOnType_) return;
    if (&input == emailInputField_) {
        if (validateEmail()) {
            updateSignInButton();
        } else {
            // The address is now checked while the member corrects it, so its mark goes as soon as
            // it is well formed.
            validateEmailRealtime_ = true;
            showInvalidEmailHint();
            updateSignInButton();
        }
        return;
    }
    validatePassword();
    updateSignInButton();
}

void AccountLoginViewController::textInputDidSubmit(TextInput& input) {
    // Comes first so that isEnabled below reflects what the fields hold now.
    updateSignInButton();
    // Submitting from the e-mail field does not sign in; only the password field does, and only
    // with the button on.
    if (&input == passwordInputField_ && emailInputField_->currentState() == InputState::valid &&
        passwordInputField_->currentState() == InputState::valid && signInButton_->isEnabled()) {
        signIn();
    }
}

// Joins the control panel's address for the environment with the path. There is no URL when the
// environment is unset, the panel's address is empty or the joined text does not parse.
std::optional<QUrl> AccountLoginViewController::forgotPasswordUrl(const BackendHosts& hosts,
                                                                  std::optional<Environment> environment) {
    if (!environment) return std::nullopt;
    const std::string& panel = hosts.hosts(*environment).controlPanel;
    if (panel.empty()) return std::nullopt;
    // The path brings its own leading slash. StrictMode rejects a malformed address instead of
    // trying to repair it.
    const QUrl url(QString::fromStdString(panel + kForgotPasswordPath), QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    return url;
}

void AccountLoginViewController::openForgotPasswordPage() {
    // Without known hosts, or without a URL from them, the click does nothing.
    if (!manager_.api.hosts) return;
    if (auto url = forgotPasswordUrl(*manager_.api.hosts, manager_.appSettings.environment()))
        workspace_.open(*url);
}

}  // namespace orbis
