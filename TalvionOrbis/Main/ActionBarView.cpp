#include "Main/ActionBarView.h"

#include <QHBoxLayout>
#include <QPainter>

#include "Common/Views/FocusRing.h"
#include "Common/Views/FontFace.h"
#include "Core/NotificationNames.h"
#include "Shared/API/AuthMethod.h"
#include "Shared/Localization.h"

namespace orbis {
namespace {

QString text(const char* key) {
    return QString::fromStdString(localized(key));
}

QToolButton* barButton(QWidget* parent, const char* image) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(24, 24);
    if (auto picture = imageNamed(image)) button->setIcon(QIcon(QPixmap::fromImage(*picture)));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // Tab reaches the buttons (a click does not focus them) and rings them.
    button->setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(button);
    return button;
}

void call(const std::function<void()>& callback) {
    if (callback) callback();
}

}  // namespace

ActionBarView::ActionBarView(platform::NotificationCenter& center, QWidget* parent)
    : QWidget(parent),
      helpMenu_(new QMenu(this)),
      actionMenu_(new QMenu(this)),
      helpButton_(barButton(this, "HelpButtonImage")),
      actionButton_(barButton(this, "ActionButtonImage")) {
    setFixedHeight(kHeight);
    // Made as wide as the popover it sits in, which grows with the text scale.
    resize(scaledLength(kWidth), kHeight);
    // The help button at the leading end, the action button at the trailing end, 10 in from the
    // sides and a point below the middle.
    auto* row = new QHBoxLayout(this);
    const int top = (kHeight - helpButton_->height()) / 2 + 1;
    row->setContentsMargins(10, top, 10, kHeight - top - helpButton_->height());
    row->setSpacing(0);
    row->addWidget(helpButton_, 0, Qt::AlignTop);
    row->addStretch(1);
    row->addWidget(actionButton_, 0, Qt::AlignTop);
    about_ = actionMenu_->addAction(QString(), this, [this] { call(onAbout); });
    preferences_ = actionMenu_->addAction(QString(), this, [this] { call(onPreferences); });
    quit_ = actionMenu_->addAction(QString(), this, [this] { call(onQuit); });
    QObject::connect(helpButton_, &QToolButton::clicked, this, [this] { showHelpMenu(); });
    QObject::connect(actionButton_, &QToolButton::clicked, this, [this] {
        actionMenu_->popup(actionButton_->mapToGlobal(QPoint(0, actionButton_->height())));
    });
    localizeTitles();
    addSeparatorLines();
    buildHelpMenu();
    languageObservation_ = platform::observe(center, NotificationName::languageDidChange, nullptr,
                                             [this](const platform::Notification&) {
                                                 localizeTitles();
                                                 buildHelpMenu();
                                             });
}

void ActionBarView::showHelpMenu() {
    helpMenu_->popup(helpButton_->mapToGlobal(QPoint(0, helpButton_->height())));
}

void ActionBarView::localizeTitles() {
    // The buttons show only their images: their names are said and shown as tooltips.
    for (auto [button, key] : {std::pair{helpButton_, "help"}, std::pair{actionButton_, "more"}}) {
        button->setAccessibleName(text(key));
        button->setToolTip(text(key));
    }
    about_->setText(text("about"));
    preferences_->setText(text("preferences"));
    quit_->setText(text("quit"));
}

void ActionBarView::buildHelpMenu() {
    helpMenu_->clear();
    helpMenu_->addAction(text("get_help"), this, [this] { call(onGetHelp); });
    helpMenu_->addAction(text("activity_log"), this, [this] { call(onActivityLog); });
}

void ActionBarView::addSeparatorLines() {
    linesWidth_ = width();
}

void ActionBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Qt's y grows downwards: the black line is the topmost, the white one just under it.
    painter.fillRect(QRect(0, 0, linesWidth_, 1), QColor(0, 0, 0, qRound(0.5 * 255)));
    painter.fillRect(QRect(0, 1, linesWidth_, 1), QColor(255, 255, 255, qRound(0.1 * 255)));
}

}  // namespace orbis
