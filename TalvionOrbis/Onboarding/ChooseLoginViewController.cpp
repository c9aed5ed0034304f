/*
 * Builds a fixed-width column of title, subtitle and method buttons to the right of the space kept
 * for the image. The constructor creates the widgets and layouts, then calls setupView(), which
 * fills in the texts and has setupButtons() turn the method list into one model per button. A
 * press runs that model's onClick, which reaches the delegate through a guarded pointer to this
 * screen.
 */
#include "Onboarding/ChooseLoginViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "Common/Views/FontFace.h"
#include "Common/Views/LoginButtonsStackView/LoginButtonsStackView.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextTemplate.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {

constexpr int kColumnWidth = LoginMethodButton::kBackgroundWidth;
constexpr int kColumnInset = 9;

QLabel* makeLabel(QWidget* parent, const QColor& colour, std::optional<QFont> font) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // the organization identifier is the member's text
    label->setWordWrap(true);
    // With the horizontal hint ignored, a long identifier wraps inside the column instead of
    // asking for more width.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    if (font) label->setFont(*font);
    return label;
}

}  // namespace

ChooseLoginViewController::ChooseLoginViewController(std::vector<AuthMethod> authMethods,
                                                     OrganizationStore& organizationManager, QWidget* parent)
    : OnboardingViewController(organizationManager, parent),
      signInText_(makeLabel(this, Qt::white, orbis::font(FontFace::displayMedium, 22))),
      descriptionText_(makeLabel(this, Palette::white60(), orbis::font(FontFace::textRegular, 13))),
      stackView_(new LoginButtonsStackView(this)),
      authMethods_(std::move(authMethods)) {
    stackView_->setFixedWidth(kColumnWidth);

    auto* column = new QVBoxLayout;
    // No margin on the right: the buttons take the column's whole width up to the window's edge.
    column->setContentsMargins(kColumnInset, kColumnInset, 0, kColumnInset);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(signInText_);
    column->addSpacing(6);
    column->addWidget(descriptionText_);
    column->addSpacing(24);
    column->addWidget(stackView_);
    column->addStretch(1);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kImageWidth + 9, 0, 0, 0);
    row->setSpacing(0);
    auto* holder = new QWidget(this);
    // The column's left inset takes 9 and its right margin is 0, so exactly kColumnWidth remains
    // for the stack view fixed at that width.
    holder->setFixedWidth(kColumnInset + kColumnWidth);
    holder->setLayout(column);
    row->addWidget(holder);
    row->addStretch(1);

    // Must come last, since it writes to the labels and the stack view. Called from a constructor,
    // it runs this class's version even when a subclass overrides it.
    setupView();
}

void ChooseLoginViewController::setupView() {
    imageName = kDefaultImageName;
    OnboardingViewController::setupView();
    const QString format = QString::fromStdString(localized("login_screen_title_format"));
    signInText_->setText(fillArguments(format, {QString::fromStdString(organizationId.value_or(""))}));
    descriptionText_->setText(QString::fromStdString(localized("choose_preferred_login")));
    setupButtons();
}

// Fills in the looks only; setupButtons() adds the click action afterwards.
std::shared_ptr<ButtonModel> ChooseLoginViewController::buttonModel(AuthMethod method) {
    auto model = std::make_shared<ButtonModel>();
    model->backgroundImage = AuthMethodPresentation::buttonBackgroundImage(method);
    model->icon = AuthMethodPresentation::buttonIcon(method);
    model->title = QString::fromStdString(AuthMethodPresentation::buttonTitle(method));
    model->titleAlignment = TextAlignment::center;
    // With no default branch, a method added to the enum without a case here keeps the model's
    // initial title colour and arrow style.
    switch (method) {
        case AuthMethod::account:
            model->titleColor = Qt::white;
            model->arrowStyle = LoginMethodButton::ArrowStyle::light;
            break;
        case AuthMethod::azureAD:
        case AuthMethod::okta:
            model->titleColor = Qt::white;
            model->arrowStyle = LoginMethodButton::ArrowStyle::none;
            break;
        case AuthMethod::google:
        case AuthMethod::office365:
        case AuthMethod::unknown:
            model->titleColor = Palette::gray();
            model->arrowStyle = LoginMethodButton::ArrowStyle::none;
            break;
    }
    return model;
}

void ChooseLoginViewController::setupButtons() {
    std::vector<std::shared_ptr<ButtonModel>> models;
    models.reserve(authMethods_.size());
    // The models are shared with the stack view, so a click handler may outlive this screen; the
    // guarded pointer then reads as null and the press does nothing.
    QPointer<ChooseLoginViewController> self(this);
    for (AuthMethod method : authMethods_) {
        auto model = buttonModel(method);
        model->onClick = [self, method] {
            if (!self) return;
            // Locking keeps the delegate alive during the call; if it is already gone, the press
            // is ignored.
            if (auto delegate = self->delegate.lock()) delegate->showLogin(method, true);
        };
        models.push_back(std::move(model));
    }
    stackView_->setButtons(std::move(models));
}

}  // namespace orbis
