/*
 * Builds the method choice once, in the constructor, from the rows of the data provider. Each
 * method row becomes a view whose button calls didChoose() with that row's method, and didChoose()
 * forwards it to the set-up flow if that still exists. Later changes to the provider do not reach
 * widgets already built.
 */
#include "2FA/Choose2FAMethod/Choose2FAMethodViewController.h"

#include <QPointer>
#include <QVBoxLayout>

#include "2FA/Choose2FAMethod/TwoFactorMethodView.h"
#include "Common/Views/CenteredHeadlinesView.h"
#include "Logger/AppLogger.h"

namespace orbis {

Choose2FAMethodViewController::Choose2FAMethodViewController(
    std::shared_ptr<Choose2FAMethodDataProvider> dataProvider,
    std::weak_ptr<Setup2FAChooseMethodHandler> delegate, QWidget* parent)
    : QWidget(parent), choose2FAMethodDataProvider_(std::move(dataProvider)), delegate_(std::move(delegate)) {
    // setupUI() and dataProvider() dereference the pointer unchecked, so a null provider is
    // replaced by one with empty headlines; the method rows still appear.
    if (!choose2FAMethodDataProvider_)
        choose2FAMethodDataProvider_ = std::make_shared<Choose2FAMethodDataProvider>("", "");
    setupUI();
}

void Choose2FAMethodViewController::setupUI() {
    stackView_ = new QVBoxLayout(this);
    stackView_->setContentsMargins(kSideInset, kTopInset, kSideInset, kMinimumBottomInset);
    stackView_->setSpacing(kSpacing);
    for (const auto& row : choose2FAMethodDataProvider_->rows()) {
        if (const auto* headlines = std::get_if<Choose2FAMethodDataProvider::Headlines>(&row)) {
            headlinesView_ = new CenteredHeadlinesView(this);
            headlinesView_->configure(QString::fromStdString(headlines->title),
                                      QString::fromStdString(headlines->subtitle));
            stackView_->addWidget(headlinesView_);
            // The layout adds its own 16 between neighbouring widgets, so only the difference is
            // inserted: 32 - 16 = 16 more, 32 in all.
            stackView_->addSpacing(kHeadlinesSpacing - kSpacing);
            continue;
        }
        const auto& method = std::get<Choose2FAMethodDataProvider::MethodRow>(row);
        auto* view = new TwoFactorMethodView(this);
        view->configure(QString::fromStdString(method.title), QString::fromStdString(method.subtitle),
                        QString::fromStdString(method.buttonTitle));
        // The callback takes the method by value because the rows are gone after the loop, and the
        // guarded pointer turns null if this screen is destroyed.
        QPointer<Choose2FAMethodViewController> weak(this);
        view->onButtonPressed = [weak, kind = method.method] {
            if (weak) weak->didChoose(kind);
        };
        stackView_->addWidget(view);
        methodViews_.push_back(view);
    }
    // Takes up the spare height, keeping the rows together at the top.
    stackView_->addStretch(1);
}

void Choose2FAMethodViewController::didChoose(TwoFactorAuthMethod::Method method) {
    switch (method) {
        case TwoFactorAuthMethod::Method::totp:
            LOG_INFO("[Choose 2FA method] Did select `TOTP`");
            if (auto delegate = delegate_.lock()) delegate->chooseTOTPMethod();
            break;
        case TwoFactorAuthMethod::Method::sms:
            if (auto delegate = delegate_.lock()) delegate->chooseSMSMethod();
            break;
        // rows() offers neither of these, so no button leads here; such a value is ignored.
        case TwoFactorAuthMethod::Method::recovery:
        case TwoFactorAuthMethod::Method::unknown:
            break;
    }
}

}  // namespace orbis
