/*
 * Runs the sign-in for a single web method and shows its progress on one button. startLogin() puts
 * a spinner over the button, watches for the application becoming active and calls the
 * authenticator's webLogin(). If the application becomes active while the sign-in is pending, a
 * hint and a cancel link appear. Either outcome first goes through the same clean-up; success then
 * moves on through the navigation delegate, and failure raises an alert. `spinning_` keeps
 * sign-ins from overlapping, and `observing_` tells whether an activation still matters.
 */
#include "Onboarding/SocialLoginViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Common/Views/AlertDialog.h"
#include "Common/Views/AttributedLabel.h"
#include "Common/Views/AttributedText.h"
#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/LoginButtonsStackView/LoginMethodButton.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextTemplate.h"
#include "Core/NotificationNames.h"
#include "Shared/API/Authenticator.h"
#include "Shared/API/AuthenticatorError.h"
#include "Shared/API/B2BException.h"
#include "Shared/Localization.h"
#include "Telemetra/Telemetra.h"

namespace orbis {

namespace {

// The column takes its width from the button's background, so the two change together.
constexpr int kColumnWidth = LoginMethodButton::kBackgroundWidth;
constexpr int kColumnInset = 9;

QString text(const char* key) {
    return QString::fromStdString(localized(key));
}

// Methods without an action of their own give none, and then no telemetry is sent for the sign-in.
std::optional<TelemetraAction> loginAction(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return TelemetraAction::loginWithGoogle;
        case AuthMethod::azureAD:
            return TelemetraAction::loginWithAzureAD;
        case AuthMethod::okta:
            return TelemetraAction::loginWithOkta;
        case AuthMethod::account:
        case AuthMethod::office365:
        case AuthMethod::unknown:
            break;
    }
    return std::nullopt;
}

// Null for methods without a description, which leaves that label empty.
const char* descriptionKey(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return "organization_requires_google";
        case AuthMethod::azureAD:
            return "organization_requires_azure_ad";
        case AuthMethod::okta:
            return "organization_requires_okta";
        case AuthMethod::account:
        case AuthMethod::office365:
        case AuthMethod::unknown:
            break;
    }
    return nullptr;
}

AttributedText smallText(const QString& content, const QColor& colour) {
    return attributed(content, colour, orbis::font(FontFace::textLight, 11), TextAlignment::center,
                      std::nullopt, LineBreakMode::byWordWrapping);
}

}  // namespace

// The order matters: the widgets exist before the layouts take them, setupView() fills them, and a
// forced sign-in comes last because it puts its spinner on the finished button.
SocialLoginViewController::SocialLoginViewController(OrganizationStore& organizationManager,
                                                     std::shared_ptr<Authenticator> authenticator,
                                                     AuthMethod authMethod, bool forceLogin,
                                                     std::shared_ptr<Telemetra> telemetra,
                                                     platform::NotificationCenter& center, QWidget* parent)
    : OnboardingViewController(organizationManager, parent),
      authenticator_(std::move(authenticator)),
      authMethod_(authMethod),
      forceLogin_(forceLogin),
      telemetra_(std::move(telemetra)),
      center_(center),
      progressIndicator_(Qt::white),
      signInText_(new QLabel(this)),
      descriptionText_(new AttributedLabel(this)),
      signInButton_(new LoginMethodButton(this)),
      loginIssueText_(new AttributedLabel(this)),
      loginIssueButton_(new QPushButton(this)) {
    signInText_->setTextFormat(Qt::PlainText);  // the organization identifier is the member's text
    signInText_->setWordWrap(true);
    // The label's own width is ignored, so a long organization identifier wraps instead of pushing
    // against the fixed column.
    signInText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (auto title = orbis::font(FontFace::displayMedium, 22)) signInText_->setFont(*title);
    signInButton_->setFixedSize(signInButton_->sizeHint());
    loginIssueButton_->setFlat(true);
    loginIssueButton_->setCursor(Qt::PointingHandCursor);
    // Tab reaches the link (a click takes no focus) and rings it.
    loginIssueButton_->setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(loginIssueButton_);
    if (auto light = orbis::font(FontFace::textLight, 11)) loginIssueButton_->setFont(*light);
    loginIssueButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 0; }")
            .arg(Palette::blue().name()));
    connect(signInButton_, &QAbstractButton::clicked, this, [this] { startLogin(); });
    connect(loginIssueButton_, &QPushButton::clicked, this, [this] { cancelLogin(); });

    auto* column = new QVBoxLayout;
    // No margin on the right: the button takes the column's whole width up to the window's edge.
    column->setContentsMargins(kColumnInset, kColumnInset, 0, kColumnInset);
    column->setSpacing(0);
    // The texts keep the column's inner width; the button runs on to the window's edge.
    const auto addText = [column](QWidget* text, Qt::Alignment alignment = {}) {
        auto* inset = new QHBoxLayout;
        // The holder is 9 wider than the button and the column's left margin takes that 9, so the
        // button gets its full width and the texts get 18 less.
        inset->setContentsMargins(0, 0, 2 * kColumnInset, 0);
        inset->addWidget(text, 0, alignment);
        column->addLayout(inset);
    };
    // This stretch and the equal one at the end centre the content vertically.
    column->addStretch(1);
    addText(signInText_);
    column->addSpacing(6);
    addText(descriptionText_);
    column->addSpacing(24);
    column->addWidget(signInButton_);
    column->addSpacing(16);
    addText(loginIssueText_);
    column->addSpacing(2);
    // Centring keeps the link at its own width; without it the whole row would react to clicks.
    addText(loginIssueButton_, Qt::AlignHCenter);
    column->addStretch(1);

    auto* row = new QHBoxLayout(this);
    // Leaves room for the side image: the holder starts at 260 + 9 = 269, and its texts at 278
    // after the column's own inset.
    row->setContentsMargins(kImageWidth + 9, 0, 0, 0);
    row->setSpacing(0);
    auto* holder = new QWidget(this);
    holder->setFixedWidth(kColumnInset + kColumnWidth);
    holder->setLayout(column);
    row->addWidget(holder);
    row->addStretch(1);

    setupView();
    if (forceLogin_) startLogin();
}

SocialLoginViewController::~SocialLoginViewController() = default;

// Without a name the base class falls back to its default image.
std::optional<std::string> SocialLoginViewController::loginImageName(AuthMethod method) {
    switch (method) {
        case AuthMethod::google:
            return "GoogleLoginImage";
        case AuthMethod::azureAD:
            return "AzureADLoginImage";
        case AuthMethod::okta:
            return "OktaLoginImage";
        case AuthMethod::account:
        case AuthMethod::office365:
        case AuthMethod::unknown:
            break;
    }
    return std::nullopt;
}

void SocialLoginViewController::setupView() {
    imageName = loginImageName(authMethod_);
    OnboardingViewController::setupView();

    QPalette white = signInText_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    signInText_->setPalette(white);
    // If no identifier is remembered, the title is filled with an empty argument.
    signInText_->setText(fillArguments(text("login_screen_title_format"),
                                       {QString::fromStdString(organizationId.value_or(""))}));

    ParagraphStyle paragraph;
    paragraph.alignment = TextAlignment::center;
    paragraph.maximumLineHeight = 16;
    TextAttributes attributes;
    attributes.font = orbis::font(FontFace::textRegular, 13);
    attributes.foregroundColor = Palette::white60();
    attributes.paragraphStyle = paragraph;
    AttributedText description;
    if (const char* key = descriptionKey(authMethod_)) description.append(text(key), attributes);
    descriptionText_->setAttributedText(description);

    loginIssueText_->setAttributedText(
        smallText(text("login_issue_single_provider_text"), Palette::white60()));
    loginIssueButton_->setText(text("login_issue_single_provider_action"));
    // The hint and the link stay hidden until the application becomes active during a sign-in.
    loginIssueText_->hide();
    loginIssueButton_->hide();

    const bool isGoogle = authMethod_ == AuthMethod::google;
    signInButton_->configure(AuthMethodPresentation::buttonBackgroundImage(authMethod_),
                             AuthMethodPresentation::buttonIcon(authMethod_),
                             QString::fromStdString(AuthMethodPresentation::buttonTitle(authMethod_)),
                             isGoogle ? Palette::gray() : QColor(Qt::white), TextAlignment::center,
                             LoginMethodButton::ArrowStyle::none);
    // As tall as its title needs.
    signInButton_->setFixedSize(signInButton_->sizeHint());
}

// Takes down the spinner if there is one. A sign-in that is already running is not cancelled here.
void SocialLoginViewController::resetState() {
    if (spinning_) {
        spinning_ = false;
        progressIndicator_.hide();
    }
}

void SocialLoginViewController::startLogin() {
    if (spinning_) return;  // one sign-in at a time; the spinner covers the button meanwhile
    // Set before anything else starts, so a second click finds it and returns.
    spinning_ = true;
    progressIndicator_.show(*signInButton_);
    observing_ = true;
    // The handlers below can outlive the screen, so they hold this guarded pointer, which turns
    // null when the screen is deleted.
    QPointer<SocialLoginViewController> self(this);
    activation_ = platform::observe(center_, NotificationName::appDidBecomeActive, nullptr,
                                    [self](const platform::Notification&) {
                                        // Shown on the next turn of the main queue.
                                        QMetaObject::invokeMethod(
                                            self.data(),
                                            [self] {
                                                // Checked again, because the screen can be deleted
                                                // between the notification and this queued call.
                                                if (self) self->appDidBecomeActive();
                                            },
                                            Qt::QueuedConnection);
                                    });

    // The local copy keeps the authenticator alive during the call even if the screen goes away
    // meanwhile.
    auto authenticator = authenticator_;
    if (!authenticator) return;
    const AuthMethod method = authMethod_;
    std::shared_ptr<Telemetra> telemetra = telemetra_;
    // The clean-up for both outcomes, run before any navigation or alert. It brings the window
    // forward only if it is still visible, so a hidden one is left alone.
    const auto finished = [self] {
        if (!self) return;
        if (QWidget* window = self->window(); window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
        if (self->spinning_) {
            self->spinning_ = false;
            self->progressIndicator_.hide();
        }
        // Comes before the hiding: an activation still in the queue then finds `observing_` false
        // and can't bring the hint and the link back.
        self->stopObserving();
        self->loginIssueText_->hide();
        self->loginIssueButton_->hide();
    };
    // Sends nothing once the screen is gone, without a telemetry object, or for a method without
    // an action, such as office365.
    const auto report = [self, telemetra, method](TelemetraLabel label) {
        auto action = loginAction(method);
        if (!self || !telemetra || !action) return;
        telemetra->send(TelemetraEvent::login(*action, std::string(labelText(label))));
    };
    authenticator->webLogin(method).done(
        [self, finished, report](Authenticator::AuthenticatorOutput output) {
            finished();
            // Read now: a forced sign-in starts while the screen is built, before it has a delegate.
            auto navigation = self ? self->delegate.lock() : nullptr;
            // When the sign-in ended in setting up two-factor authentication, the member goes back
            // to the sign-in screen; the VPN step is not shown and no success is reported.
            if (output == Authenticator::AuthenticatorOutput::didSetup2FA) {
                if (navigation) navigation->popToLastLoginScreen();
                return;
            }
            if (navigation) navigation->showVPNProfile();
            report(TelemetraLabel::loginSuccessful);
        },
        [self, finished, report](const ErrorPtr& error) {
            finished();
            report(TelemetraLabel::loginUnsuccessful);
            // The cast gives null for other kinds of error, which go on to the alert. A sign-in
            // cancelled by the application is reported as unsuccessful like the rest, but shows no
            // alert.
            auto cancelled = std::dynamic_pointer_cast<const AuthenticatorError>(error);
            if (cancelled && cancelled->kind() == AuthenticatorError::Case::appCancelled) return;
            if (!self) return;
            showErrorAlert(self, text("couldnt_sign_you_in"), QString::fromStdString(displayMessage(error)),
                           false, std::nullopt, AlertStyle::critical);
        });
}

// Just asks the authenticator to stop. The spinner and the link are left as they are here; the
// clean-up in startLogin() removes them once webLogin() reports an outcome.
void SocialLoginViewController::cancelLogin() {
    if (authenticator_) authenticator_->cancel();
}

// An activation queued before the sign-in ended can arrive after it; the flag makes that one do
// nothing.
void SocialLoginViewController::appDidBecomeActive() {
    if (!observing_) return;
    loginIssueText_->show();
    loginIssueButton_->show();
}

// The flag covers calls that are already queued, which dropping the observation alone would not
// take back.
void SocialLoginViewController::stopObserving() {
    observing_ = false;
    activation_.reset();
}

}  // namespace orbis
