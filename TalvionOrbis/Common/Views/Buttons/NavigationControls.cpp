/*
 * Builds two icon buttons and routes pointer clicks and keyboard shortcuts to the same callbacks.
 * A shortcut does not call the callback itself: it clicks its button, whose clicked signal runs
 * goBack() or goForward(). Enabling or disabling a button therefore governs both ways in.
 */
#include "Common/Views/Buttons/NavigationControls.h"

#include <QIcon>
#include <QPixmap>
#include <QShortcut>

#include "Shared/API/AuthMethod.h"
#include "Shared/Localization.h"

namespace orbis {

NavigationControls::NavigationControls(QWidget* parent)
    : QWidget(parent), backButton_(makeButton("GoBackImage", 0)), forwardButton_(makeButton("GoForwardImage", 22)) {
    // The hint is the right edge of the second button: 22 + 18 = 40 wide, 18 high.
    setFixedSize(sizeHint());
    QObject::connect(backButton_, &QToolButton::clicked, this, [this] { goBack(); });
    QObject::connect(forwardButton_, &QToolButton::clicked, this, [this] { goForward(); });
    // The buttons take no focus (a press leaves the screen's input focused); the keyboard has the
    // platform's Back and Forward keys (Alt+Left, Alt+Right), which act as a click when enabled.
    for (auto [button, key, standard, arrow] :
         {std::tuple{backButton_, "back", QKeySequence::Back, Qt::Key_Left},
          std::tuple{forwardButton_, "forward", QKeySequence::Forward, Qt::Key_Right}}) {
        const QString name = QString::fromStdString(localized(key));
        button->setAccessibleName(name);
        button->setToolTip(name);
        QList<QKeySequence> keys = QKeySequence::keyBindings(standard);
        // Added only when the platform's list lacks it: two shortcuts with one sequence in the
        // same window are ambiguous to Qt, and neither would emit activated().
        if (!keys.contains(QKeySequence(Qt::ALT | arrow))) keys.prepend(QKeySequence(Qt::ALT | arrow));
        for (const QKeySequence& sequence : keys) {
            auto* shortcut = new QShortcut(sequence, this);
            shortcut->setContext(Qt::WindowShortcut);
            // The button is the connection's context, so the connection ends with it and the
            // captured pointer is not used afterwards.
            QObject::connect(shortcut, &QShortcut::activated, button, [button] {
                if (button->isEnabled() && button->isVisible()) button->click();
            });
        }
    }
}

QToolButton* NavigationControls::makeButton(const char* image, int x) {
    auto* button = new QToolButton(this);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setGeometry(x, 0, 18, 18);
    button->setIconSize(QSize(18, 18));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    if (const auto picture = imageNamed(image)) button->setIcon(QIcon(QPixmap::fromImage(*picture)));
    return button;
}

void NavigationControls::goBack() {
    if (onGoBack) onGoBack();
}

void NavigationControls::goForward() {
    if (onGoForward) onGoForward();
}

}  // namespace orbis
