/*
 * Builds the views of a two-factor alert once, from the content given to the constructor, and
 * turns a press on either button into two steps: tell the delegate, then run that button's
 * handler. Both buttons meet in choose(), which keeps that order and copes with the alert going
 * away in between. Size runs one way: a width goes in and the column layout yields the height,
 * which the first resize and the size hint both use.
 */
#include "2FA/Alert/TwoFactorAlertViewController.h"

#include <QVBoxLayout>

#include "Common/Views/Buttons/LinkButton.h"
#include "Common/Views/Buttons/PrimaryButton.h"
#include "Common/Views/CenteredHeadlinesView.h"

namespace orbis {

namespace {
constexpr int kPrimaryMinimumWidth = 156;
constexpr int kButtonHeight = 28;
const QSize kSecondarySize{120, 14};
constexpr int kDefaultWidth = 500;
}  // namespace

TwoFactorAlertViewController::TwoFactorAlertViewController(Headlines headlines, Action primaryAction,
                                                           std::optional<Action> secondaryAction,
                                                           QWidget* parent)
    : QWidget(parent),
      headlines_(std::move(headlines)),
      primaryAction_(std::move(primaryAction)),
      secondaryAction_(std::move(secondaryAction)) {
    // Runs last and reads the members, since the arguments have been moved from.
    setupViews();
}

void TwoFactorAlertViewController::setDelegate(TwoFactorAlertViewControllerDelegate* delegate) {
    // Null clears the delegate. Otherwise the reference expires with the delegate, and later
    // presses skip it.
    delegate_ = delegate ? delegate->weakReference() : std::weak_ptr<TwoFactorAlertViewControllerDelegate*>{};
}

void TwoFactorAlertViewController::setupViews() {
    headlinesView_ = new CenteredHeadlinesView(this);
    headlinesView_->configure(QString::fromStdString(headlines_.title),
                              QString::fromStdString(headlines_.subtitle));

    // Created without a parent; adding it to the actions layout below gives it one, which then
    // owns it.
    primaryActionButton_ = new PrimaryButton();
    primaryActionButton_->setTitle(QString::fromStdString(primaryAction_.title));
    primaryActionButton_->setMinimumWidth(kPrimaryMinimumWidth);
    primaryActionButton_->setFixedHeight(kButtonHeight);
    QObject::connect(primaryActionButton_, &QAbstractButton::clicked, this,
                     [this] { primaryButtonPressed(); });

    actionsStackView_ = new QWidget(this);
    actionsLayout_ = new QVBoxLayout(actionsStackView_);
    actionsLayout_->setContentsMargins(0, 0, 0, 0);
    actionsLayout_->setSpacing(8);
    actionsLayout_->addWidget(primaryActionButton_, 0, Qt::AlignHCenter);
    // Without a secondary action the button pointer stays null, so users of its accessor must
    // check it.
    if (secondaryAction_) {
        secondaryActionButton_ = new LinkButton(QString::fromStdString(secondaryAction_->title),
                                                "SF Pro Text Regular", 11, kSecondarySize);
        QObject::connect(secondaryActionButton_, &QAbstractButton::clicked, this,
                         [this] { secondaryButtonPressed(); });
        actionsLayout_->addWidget(secondaryActionButton_, 0, Qt::AlignHCenter);
    }
    // The headlines between the side insets, the column of actions centred under them.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kSideInset, kTopInset, kSideInset, kBottomInset);
    column->setSpacing(0);
    column->addWidget(headlinesView_);
    column->addSpacing(kActionsGap);
    column->addWidget(actionsStackView_, 0, Qt::AlignHCenter);
    // Must come after the column is built, because heightForWidth() asks this widget's layout.
    resize(kDefaultWidth, heightForWidth(kDefaultWidth));
}

int TwoFactorAlertViewController::heightForWidth(int width) const {
    // The total includes the column's margins, 42 above and 24 below.
    return layout()->totalHeightForWidth(width);
}

QSize TwoFactorAlertViewController::sizeHint() const {
    // Keeps the layout from being asked about a width of zero.
    const int width = std::max(this->width(), 1);
    return {width, heightForWidth(width)};
}

void TwoFactorAlertViewController::choose(const std::function<void()>& handler) {
    // The delegate may close the window that shows this alert; the handler is ours already.
    const auto run = handler;
    // The locked pointer leads to a cell that holds the delegate's address, hence the double step.
    if (const auto delegate = delegate_.lock()) (*delegate)->twoFactorAlertDidChooseAction();
    // Uses only the local copy: the alert may be destroyed by now, so no member may be touched
    // after the delegate call.
    if (run) run();
}

void TwoFactorAlertViewController::primaryButtonPressed() {
    choose(primaryAction_.handler);
}

void TwoFactorAlertViewController::secondaryButtonPressed() {
    // The method is public and can be called when there is no secondary action.
    if (!secondaryAction_) return;
    choose(secondaryAction_->handler);
}

}  // namespace orbis
