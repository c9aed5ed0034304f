#include "Common/Views/Buttons/NavigationControls.h"

#include <QIcon>
#include <QPixmap>

#include "Shared/API/AuthMethod.h"

namespace orbis {

NavigationControls::NavigationControls(QWidget* parent)
    : QWidget(parent), backButton_(makeButton("GoBackImage", 0)), forwardButton_(makeButton("GoForwardImage", 22)) {
    setFixedSize(sizeHint());
    QObject::connect(backButton_, &QToolButton::clicked, this, [this] { goBack(); });
    QObject::connect(forwardButton_, &QToolButton::clicked, this, [this] { goForward(); });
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
