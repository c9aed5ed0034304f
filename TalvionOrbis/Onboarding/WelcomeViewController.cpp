/*
 * Turns a typed identifier into the organization's sign-in methods. A submit from the input and a
 * click on the button both end in submit(), which trims and validates the text and passes it to
 * fetchOrganization(); the result goes to the delegate or to handleError(). fetching_ blocks a
 * second request while one is running, and validateRealtime_ makes textInputDidChange() check the
 * text after a failure until it is well formed again. setInputInvalid() keeps the input's look and
 * the submit button in step, while the tooltip and the banner replace each other.
 */
#include "Onboarding/WelcomeViewController.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/AttributedText.h"
#include "Common/Views/Buttons/SubmitButton.h"
#include "Common/Views/ErrorMessageView/ErrorMessageView.h"
#include "Common/Views/ErrorView/ErrorView.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/Palette.h"
#include "Common/Views/RadialGradientView.h"
#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInput.h"
#include "Onboarding/CredentialsValidator.h"
#include "Onboarding/EnvironmentSelectorView.h"
#include "Shared/API/B2BException.h"
#include "Shared/API/OrganizationManager.h"
#include "Shared/Localization.h"
#include "Telemetra/Telemetra.h"

namespace orbis {

namespace {

constexpr int kColumnWidth = 300;

QString welcomeString(const char* key) {
    return QString::fromStdString(localized(key));
}

// Plain text format makes any markup in a string show literally. Without a font the label keeps
// the one Qt gives it.
QLabel* makeLabel(QWidget* parent, const QColor& colour, std::optional<QFont> font) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    if (font) label->setFont(*font);
    return label;
}

// Without a telemetry object nothing is sent; without a label the event goes out with none.
void report(const std::shared_ptr<Telemetra>& telemetra, TelemetraAction action,
            std::optional<TelemetraLabel> label = std::nullopt) {
    if (!telemetra) return;
    telemetra->send(TelemetraEvent::onboarding(
        action, label ? std::optional<std::string>(std::string(labelText(*label))) : std::nullopt));
}

}  // namespace

// Members are initialised in the order of their declaration in the class, so inputField_ must stay
// declared before submitButton_, which takes it as a constructor argument.
WelcomeViewController::WelcomeViewController(OrganizationManager& organizationManager,
                                             std::shared_ptr<Telemetra> telemetra,
                                             platform::Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      organizationManager_(organizationManager),
      telemetra_(std::move(telemetra)),
      gradient_(new RadialGradientView(this)),
      welcomeText_(makeLabel(this, Qt::white, orbis::font(FontFace::displayMedium, 22))),
      descriptionText_(new AttributedLabel(this)),
      errorView_(new ErrorView(this)),
      inputField_(new TextInput(true, this, scheduler)),
      submitButton_(new SubmitButton(inputField_)),
      moreDetailsText_(makeLabel(this, Palette::white60(), orbis::font(FontFace::textRegular, 11))),
      environmentSelectorContainer_(new QWidget(this)),
      environmentSelectorView_(
          new EnvironmentSelectorView(organizationManager.appSettings, organizationManager.api, scheduler)) {
    // The gradient spans the whole screen, so it has to let clicks through for mousePressEvent()
    // to see them.
    gradient_->setAttribute(Qt::WA_TransparentForMouseEvents);
    inputField_->setFixedWidth(kColumnWidth);
    errorView_->setFixedWidth(kColumnWidth);
    errorView_->hide();
    submitButton_->setFocusPolicy(Qt::NoFocus);  // pressing it leaves the input focused
    connect(submitButton_, &QAbstractButton::clicked, this, [this] { submit(); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);
    // This stretch and the equal one below the details text centre the block vertically in the
    // space left over, with the environment picker held at the bottom left.
    column->addStretch(1);
    column->addWidget(welcomeText_);
    column->addSpacing(6);
    column->addWidget(descriptionText_, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(errorView_, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(inputField_, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(moreDetailsText_);
    column->addStretch(1);
    column->addWidget(environmentSelectorContainer_, 0, Qt::AlignLeft);
    descriptionText_->setFixedWidth(kColumnWidth + 60);
    moreDetailsText_->setContentsMargins(60, 0, 60, 0);

    setupInputField();
    setupView();
    report(telemetra_, TelemetraAction::showOnboarding);
}

WelcomeViewController::~WelcomeViewController() = default;

void WelcomeViewController::setupInputField() {
    inputField_->textField()->setPlaceholder(welcomeString("organization_id_placeholder"));
    inputField_->setDelegate(this);
    // The round button sits at the input's trailing end.
    const QSize size = submitButton_->sizeHint();
    // The coordinates are relative to the input, which is kColumnWidth wide. A button 24 wide
    // would start at 300 - 10 - 24 = 266 and end 10 short of the right edge.
    submitButton_->setGeometry(kColumnWidth - 10 - size.width(),
                               (inputField_->sizeHint().height() - size.height()) / 2, size.width(),
                               size.height());
    // The input starts empty, so there is nothing to submit until textInputDidChange() sees some
    // text.
    submitButton_->setEnabled(false);
    submitButton_->setAccessibleName(welcomeString("continue"));
    submitButton_->setToolTip(welcomeString("continue"));
}

// Call this once: it gives environmentSelectorContainer_ its layout, and a widget accepts just
// one.
void WelcomeViewController::setupView() {
    gradient_->setColors({Palette::white8(), Palette::clear()});
    gradient_->setGeometry(rect());
    gradient_->lower();
    welcomeText_->setText(welcomeString("welcome_screen_title"));
    ParagraphStyle paragraph;
    paragraph.alignment = TextAlignment::center;
    paragraph.maximumLineHeight = 16;
    TextAttributes attributes;
    attributes.font = orbis::font(FontFace::textRegular, 13);
    attributes.foregroundColor = Palette::white60();
    attributes.paragraphStyle = paragraph;
    AttributedText description;
    description.append(welcomeString("welcome_screen_description"), attributes);
    descriptionText_->setAttributedText(description);
    moreDetailsText_->setText(welcomeString("welcome_screen_info_text"));
    auto* holder = new QVBoxLayout(environmentSelectorContainer_);
    holder->setContentsMargins(8, 0, 0, 0);
    // The picker was created without a parent; adding it to this layout makes the container its
    // parent and owner.
    holder->addWidget(environmentSelectorView_);
}

void WelcomeViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    gradient_->setGeometry(rect());
}

void WelcomeViewController::mousePressEvent(QMouseEvent* event) {
    // A click beside the input ends editing. The ancestor test leaves focus alone when it belongs
    // to a widget outside this screen.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}

void WelcomeViewController::resetState() {
    // Progress stops first because it enables the text field again, and a disabled widget cannot
    // take the focus requested below.
    stopProgress();
    inputField_->textField()->clear();
    inputField_->textField()->setFocus(Qt::OtherFocusReason);
}

void WelcomeViewController::stopProgress() {
    if (!fetching_) return;
    fetching_ = false;
    inputField_->textField()->setEnabled(true);
    submitButton_->progressIndicator().hide();
}

// Sets the flag that fetchOrganization() tests and locks the field, so the text cannot be edited
// while its request is running. stopProgress() undoes both.
void WelcomeViewController::startProgress() {
    if (fetching_) return;
    fetching_ = true;
    // Qt moves focus to the next widget when a focused one is disabled, so focus is dropped
    // beforehand.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    inputField_->textField()->setEnabled(false);
    submitButton_->progressIndicator().show(*submitButton_);
}

void WelcomeViewController::submit() {
    // White space around a pasted identifier is never part of it.
    inputField_->trimWhitespace();
    // With validateRealtime_ set, validate() does not trim the field itself; the trim above makes
    // the text read next the same as the text checked here.
    const bool valid = validate();
    const QString id = inputField_->textField()->text();
    // validate() also returns false for empty text, so this test comes before the invalid branch
    // and an empty submit shows no tooltip.
    if (id.isEmpty()) return;
    if (!valid) {
        // From here textInputDidChange() checks the edits, so the red state clears as soon as the
        // text is well formed.
        validateRealtime_ = true;
        showInvalidTooltip();
        return;
    }
    fetchOrganization(id);
}

void WelcomeViewController::fetchOrganization(const QString& id) {
    // The submit button stays enabled during a request, so a second click gets this far and is
    // dropped here.
    if (fetching_ || !CredentialsValidator::isValidOrganizationId(id)) return;
    hideError();
    startProgress();
    const std::string organizationId = id.toStdString();
    // The manager is captured as a raw pointer and has to outlive the request. The screen and the
    // delegate are held weakly, so a pending request keeps neither alive.
    OrganizationManager* manager = &organizationManager_;
    QPointer<WelcomeViewController> self(this);
    std::weak_ptr<OnboardingNavigationDelegate> weakDelegate = delegate;
    std::shared_ptr<Telemetra> telemetra = telemetra_;
    // The success handler does not use the screen, so navigation and telemetry work even if it has
    // been destroyed. Success also leaves fetching_ set: the screen stays busy until resetState()
    // is called.
    manager->fetchOrganization(organizationId)
        .then([manager, organizationId](const std::vector<AuthMethod>& methods) {
            return manager->rememberOrganization(organizationId, methods);
        })
        .done(
            [weakDelegate, telemetra](const std::vector<AuthMethod>& methods) {
                if (auto navigation = weakDelegate.lock()) navigation->showLoginOptions(methods);
                report(telemetra, TelemetraAction::enterOrganizationId,
                       TelemetraLabel::enterOrganizationIdSuccessful);
            },
            [self](const ErrorPtr& error) {
                if (!self) return;
                self->stopProgress();
                self->handleError(error);
            });
}

void WelcomeViewController::handleError(const ErrorPtr& error) {
    if (auto backend = std::dynamic_pointer_cast<const B2BException>(error)) {
        if (backend->is(B2BException::Case::organizationNotFound)) {
            // The identifier was well formed but unknown, so the red state has to be set by hand.
            // Turning on validateRealtime_ lets the next well-formed edit clear it; otherwise
            // textInputDidChange() would enable the button and leave the input red.
            setInputInvalid(true);
            validateRealtime_ = true;
        }
        showError(QString::fromStdString(backend->message().value_or("")));
        report(telemetra_, TelemetraAction::enterOrganizationId,
               TelemetraLabel::enterOrganizationIdUnsuccessful);
        return;
    }
    // Other errors, such as those that are not a B2BException, leave the input's state alone, so
    // the same identifier can be submitted again.
    showError(QString::fromStdString(displayMessage(error)));
}

void WelcomeViewController::showError(const QString& message) {
    // One error at a time: the banner replaces the hint.
    if (TooltipView* tooltip = inputField_->tooltip()) tooltip->dismiss();
    errorView_->errorMessageView()->setMessage(message);
    errorView_->show();
}

void WelcomeViewController::hideError() {
    errorView_->hide();
}

// The button needs text and a valid state: empty text disables it even when invalid is false. The
// state is set before updateAppearance() so that the redraw can use it.
void WelcomeViewController::setInputInvalid(bool invalid) {
    inputField_->setCurrentState(invalid ? InputState::invalid : InputState::valid);
    inputField_->updateAppearance();
    submitButton_->setEnabled(!inputField_->textField()->text().isEmpty() && !invalid);
}

bool WelcomeViewController::validate() {
    if (!validateRealtime_) inputField_->trimWhitespace();
    // While the member types, the field keeps its spaces; the check ignores those around the text.
    const QString id = inputField_->textField()->text().trimmed();
    // Empty text loses the red look but still counts as not valid, so textInputDidChange() keeps
    // validateRealtime_ on and checks the next character typed.
    if (id.isEmpty()) {
        setInputInvalid(false);
        return false;
    }
    const bool valid = CredentialsValidator::isValidOrganizationId(id);
    setInputInvalid(!valid);
    return valid;
}

// Counterpart of showError(): the banner is hidden before the tooltip appears. An input without a
// tooltip leaves the banner as it is.
void WelcomeViewController::showInvalidTooltip() {
    if (TooltipView* tooltip = inputField_->tooltip()) {
        hideError();
        tooltip->show(welcomeString("invalid_organization_id_error"), *this, *inputField_);
    }
}

void WelcomeViewController::textInputDidBeginEditing(TextInput& input) {
    if (TooltipView* tooltip = input.tooltip()) tooltip->dismiss();
}

void WelcomeViewController::textInputDidChange(TextInput& input) {
    // The edit answers whatever error was shown.
    if (TooltipView* tooltip = input.tooltip()) tooltip->dismiss();
    hideError();
    if (!validateRealtime_) {
        // Before the first failure, text enables the button without a check of its form, so a
        // half-typed identifier is not marked as wrong.
        if (!input.textField()->text().isEmpty()) submitButton_->setEnabled(true);
        return;
    }
    // Once the text is well formed, checking during typing stops until the next failure.
    if (validate()) validateRealtime_ = false;
}

void WelcomeViewController::textInputDidEndEditing(TextInput& input) {
    // Leaving an untouched input is no mistake, so it brings up no tooltip.
    if (input.textField()->text().isEmpty()) return;
    if (!validate()) {
        validateRealtime_ = true;
        showInvalidTooltip();
    } else {
        setInputInvalid(false);
    }
}

void WelcomeViewController::textInputDidSubmit(TextInput&) {
    submit();
}

}  // namespace orbis
