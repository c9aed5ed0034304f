/*
 * Builds window-modal alerts and routes their numeric responses back to callers. Both show
 * functions refuse a view whose window is hidden, add the buttons, then hand the dialog to the
 * local present(), which opens it and waits for its finished signal. A button's position is
 * encoded in its response by addButton() and decoded by alertButtonIndex(), so the two must agree.
 * The view is held weakly, as it may go while its alert is still open.
 */
#include "Common/Views/AlertDialog.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "Common/Views/FontFace.h"
#include "Shared/Localization.h"

namespace orbis {

namespace {

QStyle::StandardPixmap iconFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::warning:
            return QStyle::SP_MessageBoxWarning;
        case AlertStyle::informational:
            return QStyle::SP_MessageBoxInformation;
        case AlertStyle::critical:
            break;
    }
    return QStyle::SP_MessageBoxCritical;
}

QLabel* plainLabel(QWidget* parent, const QString& text, std::optional<QFont> font) {
    auto* label = new QLabel(parent);
    // Without this, QLabel would guess from the text whether it is rich text and could render its
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (font) label->setFont(*font);
    label->setText(text);
    return label;
}

// The view's window is shown: the only place an alert can appear.
bool inShownWindow(QWidget* view) {
    return view && view->window() && view->window()->isVisible();
}

// Returns as soon as the alert is open; the response arrives later through finished, which a
// button, Escape or closing the window all raise. `alert` must be on the heap, since it is deleted
// afterwards.
AlertDialog* present(AlertDialog* alert, std::function<void(AlertDialog&, int)> onResponse) {
    QObject::connect(alert, &QDialog::finished, alert,
                     [alert, onResponse = std::move(onResponse)](int response) {
                         onResponse(*alert, response);
                         // Deferred because the dialog is still emitting its signal here;
                         // `onResponse` runs first, while the dialog is alive.
                         alert->deleteLater();
                     });
    alert->open();
    return alert;
}

}  // namespace

AlertDialog::AlertDialog(QWidget* parent, const QString& message, const QString& information,
                         AlertStyle alertStyle)
    : QDialog(parent), style_(alertStyle) {
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);

    auto* icon = new QLabel(this);
    const int extent = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(iconFor(style_), nullptr, this).pixmap(extent, extent));
    icon->setAlignment(Qt::AlignTop);

    message_ = plainLabel(this, message, orbis::font(FontFace::textBold, 13));
    information_ = plainLabel(this, information, orbis::font(FontFace::textRegular, 11));

    auto* texts = new QVBoxLayout;
    texts->addWidget(message_);
    texts->addWidget(information_);
    texts->addStretch();

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);

    buttonRow_ = new QHBoxLayout;
    buttonRow_->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttonRow_);
    setMinimumWidth(360);
    setMaximumWidth(480);
}

QPushButton* AlertDialog::addButton(const QString& title) {
    auto* button = new QPushButton(title, this);
    // Dialog buttons are auto-default in Qt, so focus would move the default from the first button
    // to another.
    button->setAutoDefault(false);
    // Taken before the button is appended: the first gets 1000, the second 1001.
    const int response = kFirstButtonResponse + static_cast<int>(buttons_.size());
    if (buttons_.isEmpty()) button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, this, [this, response] { done(response); });
    buttons_.append(button);
    buttonRow_->addWidget(button);
    return button;
}

QString AlertDialog::messageText() const {
    return message_->text();
}
QString AlertDialog::informativeText() const {
    return information_->text();
}

std::optional<std::size_t> alertButtonIndex(int response, std::size_t buttonCount) {
    // Widened so that the subtraction cannot overflow int. With two buttons 1001 gives 1, while
    // 1002 and QDialog::Rejected (0, hence -1000) give none.
    const long long index = static_cast<long long>(response) - AlertDialog::kFirstButtonResponse;
    if (index < 0 || static_cast<unsigned long long>(index) >= buttonCount) return std::nullopt;
    return static_cast<std::size_t>(index);
}

AlertDialog* showAlert(QWidget* view, const QString& message, const QString& information, AlertStyle style,
                       std::vector<AlertButton> buttons) {
    if (!inShownWindow(view)) return nullptr;
    auto* alert = new AlertDialog(view->window(), message, information, style);
    // Same order as `buttons`, so a response indexes straight back into the vector that the
    // callback keeps.
    for (const auto& button : buttons) alert->addButton(button.title);
    QPointer<QWidget> owner(view);
    return present(alert, [owner, buttons = std::move(buttons)](AlertDialog& dialog, int response) {
        // A pressed button ends here even when its handler is empty, so the view is not told of
        // it.
        if (const auto index = alertButtonIndex(response, buttons.size())) {
            if (buttons[*index].handler) buttons[*index].handler();
            return;
        }
        // `owner` is null once the view is destroyed, and the cast of null yields null, so the
        // response is dropped.
        if (auto* handler = dynamic_cast<AlertButtonActionHandler*>(owner.data()))
            handler->handleAlert(dialog, response);
    });
}

AlertDialog* showErrorAlert(QWidget* view, const QString& message, const QString& information,
                            bool addSecondButton, const std::optional<QString>& secondButtonTitle,
                            AlertStyle style) {
    if (!inShownWindow(view)) return nullptr;
    auto* alert = new AlertDialog(view->window(), message, information, style);
    alert->addButton(QString::fromStdString(localized("close")));
    if (addSecondButton)
        alert->addButton(secondButtonTitle.value_or(QString::fromStdString(localized("continue"))));
    QPointer<QWidget> owner(view);
    return present(alert, [owner](AlertDialog& dialog, int response) {
        if (auto* handler = dynamic_cast<AlertButtonActionHandler*>(owner.data()))
            handler->handleAlert(dialog, response);
    });
}

void fitMessageBoxToText(QMessageBox& box) {
    // QMessageBox makes itself only as wide as its widest unwrapped part, and wraps the informative
    // text to that width.
    auto* information = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!information) return;
    const QFontMetrics metrics(information->font());
    const QScreen* screen = box.screen();
    const int half = screen ? screen->availableGeometry().width() / 2 : 400;
    // For an average width of 7 and half a screen of 960, a 900-wide text gets 350 and a 120-wide
    // one 120.
    const int line =
        std::min({metrics.averageCharWidth() * 50, metrics.horizontalAdvance(information->text()), half});
    information->setMinimumWidth(line);
}

}  // namespace orbis
