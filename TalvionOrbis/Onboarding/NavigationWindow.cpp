#include "Onboarding/NavigationWindow.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QLayout>
#include <QPalette>
#include <QPointer>
#include <QScreen>

#include "Common/Views/Buttons/NavigationControls.h"
#include "Common/Views/Palette.h"
#include "Common/Views/ViewUtilities.h"

namespace orbis {

namespace {

void paintBackground(QWidget& widget) {
    QPalette colours = widget.palette();
    colours.setColor(QPalette::Window, Palette::background());
    widget.setPalette(colours);
    widget.setAutoFillBackground(true);
}

// The height a screen without a fixed height keeps: what its layout asks for at `width`, else
// the height it has.
int ownHeight(QWidget& view, int width) {
    if (view.hasHeightForWidth()) {
        const int height = view.heightForWidth(width);
        if (height > 0) return height;
    }
    const QSize hint = view.sizeHint();
    if (hint.isValid() && hint.height() > 0) return hint.height();
    return view.height();
}

// What a screen needs at `width`: its layout's height for that width, else its layout's size hint;
// for a screen that places its views itself, its own height for that width if it tells one, else 0.
int laidOutHeight(QWidget& view, int width) {
    QLayout* layout = view.layout();
    if (!layout) return view.hasHeightForWidth() ? std::max(0, view.heightForWidth(width)) : 0;
    layout->activate();
    if (layout->hasHeightForWidth()) return layout->totalHeightForWidth(width);
    return layout->totalSizeHint().height();
}

// Fixes a widget at `size`; nothing when it already is (a window being fitted from its screen's
// layout request must not start another one).
// Where the keyboard starts on a screen: its first text field in Tab order (a member who types at
// once fills it), else its first control Tab reaches.
QWidget* firstControl(QWidget& view) {
    QWidget* firstOfAny = nullptr;
    for (QWidget* widget = view.nextInFocusChain(); widget && widget != &view;
         widget = widget->nextInFocusChain()) {
        if (!view.isAncestorOf(widget) || !widget->isVisibleTo(&view) || !widget->isEnabled() ||
            !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        if (widget->inherits("QLineEdit")) return widget;
        if (!firstOfAny) firstOfAny = widget;
    }
    return firstOfAny;
}

void fix(QWidget& widget, const QSize& size) {
    if (widget.minimumSize() == size && widget.maximumSize() == size && widget.size() == size) return;
    widget.setFixedSize(size);
}

}  // namespace

NavigationWindow* NavigationWindow::openWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* open = dynamic_cast<NavigationWindow*>(widget);
        if (open && !open->isDisposed()) return open;
    }
    return nullptr;
}

NavigationWindow::NavigationWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), toolbar_(new QWidget(this)) {
    setWindowTitle(QString::fromLatin1(kTitle));
    paintBackground(*this);
    history_.onDisplay = [this] { displayCurrentScreen(); };
    history_.onDiscard = [this](QObject* controller) { discard(controller); };
    toolbar_->setGeometry(0, 0, 500, kToolbarHeight);
    resize(500, kToolbarHeight + 350);
}

NavigationWindow::~NavigationWindow() {
    history_.onDisplay = nullptr;
    history_.onDiscard = nullptr;
}

void NavigationWindow::show(const Screen& screen, bool clearingHistory) {
    QWidget* controller = askDataSources(screen);
    history_.show(screen, controller, clearingHistory);
}

QWidget* NavigationWindow::askDataSources(const Screen& screen) {
    // The list is walked oldest first, so the first answer is the earliest registered one's.
    QWidget* answer = nullptr;
    std::vector<QWidget*> unused;
    dataSources.invoke([&](NavigationWindowDataSource& source) {
        QWidget* view = source.viewController(screen);
        if (!view) return;
        if (!answer) {
            answer = view;
        } else if (view != answer) {
            unused.push_back(view);
        }
    });
    for (QWidget* view : unused) {
        if (!view->parent()) view->deleteLater();
    }
    return answer;
}

void NavigationWindow::displayCurrentScreen() {
    const auto& current = history_.currentScreen();
    QWidget* view = current ? qobject_cast<QWidget*>(current->controller.data()) : nullptr;
    if (content_ && content_ != view) {
        content_->removeEventFilter(this);
        content_->hide();
    }
    content_ = view;
    if (!current) {
        updateNavigationControls();
        return;
    }
    if (view) {
        if (view->parentWidget() != this) view->setParent(this);
        view->move(0, kToolbarHeight);
        paintBackground(*view);
        view->installEventFilter(this);
    }
    fitContent();
    if (view) {
        view->show();
        view->raise();
        // A screen that placed the keyboard itself keeps it; otherwise the keyboard would stay on
        // the screen just hidden, or nowhere, and keys typed at once would be lost.
        if (QWidget* focused = focusWidget(); !focused || !view->isAncestorOf(focused)) {
            if (QWidget* first = firstControl(*view)) first->setFocus(Qt::OtherFocusReason);
        }
    }
    updateNavigationControls();
    bringToFront(history_.shouldCenter());
}

void NavigationWindow::fitContent() {
    const auto& current = history_.currentScreen();
    if (!current) return;
    const int width = current->screen.preferredWidth();
    int height = 0;
    if (content_) {
        height = current->screen.preferredHeight().value_or(0);
        if (!current->screen.preferredHeight()) {
            height = ownHeight(*content_, width);
        } else if (const int needed = laidOutHeight(*content_, width); needed > height) {
            // A larger system font or a longer text: the window grows instead of squeezing it.
            height = needed;
        }
        fix(*content_, QSize(width, height));
    } else {
        height = current->screen.preferredHeight().value_or(this->height() - kToolbarHeight);
    }
    toolbar_->setGeometry(0, 0, width, kToolbarHeight);
    fix(*this, QSize(width, kToolbarHeight + height));
}

bool NavigationWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest && content_->layout() &&
        history_.currentScreen() && history_.currentScreen()->screen.preferredHeight())
        fitContent();
    return QWidget::eventFilter(watched, event);
}

NavigationControls& NavigationWindow::navigationControls() const {
    if (!navigationControls_) {
        navigationControls_ = new NavigationControls(toolbar_);
        navigationControls_->move(8, (kToolbarHeight - navigationControls_->height()) / 2);
        navigationControls_->hide();
        QPointer<NavigationWindow> self(const_cast<NavigationWindow*>(this));
        navigationControls_->onGoBack = [self] {
            if (self) self->goBack();
        };
        navigationControls_->onGoForward = [self] {
            if (self) self->goForward();
        };
        navigationControls_->backButton()->setEnabled(history_.backEnabled());
        navigationControls_->forwardButton()->setEnabled(history_.forwardEnabled());
    }
    return *navigationControls_;
}

void NavigationWindow::updateNavigationControls() {
    // Hidden controls that were never made stay unmade.
    if (!navigationControls_ && !history_.isNavigationEnabled()) return;
    NavigationControls& controls = navigationControls();
    controls.backButton()->setEnabled(history_.backEnabled());
    controls.forwardButton()->setEnabled(history_.forwardEnabled());
    controls.setVisible(history_.isNavigationEnabled());
}

void NavigationWindow::bringToFront(bool shouldCenter) {
    QWidget* key = QApplication::activeWindow();
    QWidget::show();
    // Centred once shown, when the frame's size is known.
    if (shouldCenter) {
        if (key && key != this && key->isVisible()) {
            centerOver(*this, *key);
        } else if (QScreen* onScreen = screen() ? screen() : QGuiApplication::primaryScreen()) {
            move(centeredOrigin(onScreen->availableGeometry(), frameGeometry().size()));
        }
    }
    raise();
    activateWindow();
}

void NavigationWindow::discard(QObject* controller) {
    if (auto* view = qobject_cast<QWidget*>(controller)) view->hide();
    controller->deleteLater();
}

void NavigationWindow::dispose() {
    disposed_ = true;
    hide();
    deleteLater();
}

void NavigationWindow::closeButtonPressed() {
    if (history_.closeButtonPressed() != NavigationHistory::CloseButtonAction::close) return;
    isButtonAction_ = true;
    close();
}

void NavigationWindow::close() {
    hide();
    std::vector<std::shared_ptr<NavigationWindowDelegate>> live;
    std::vector<WeakWrapper<NavigationWindowDelegate>> kept;
    for (auto& wrapper : navigationDelegates.weakDelegates) {
        if (auto delegate = wrapper.value.lock()) {
            live.push_back(delegate);
            kept.push_back(wrapper);
        }
    }
    navigationDelegates.weakDelegates = std::move(kept);
    const bool isButtonAction = isButtonAction_;
    for (auto it = live.rbegin(); it != live.rend(); ++it) (*it)->navigationWindowDidClose(isButtonAction);
    isButtonAction_ = false;
}

void NavigationWindow::closeEvent(QCloseEvent* event) {
    // The window's own close() hides it without a close event, so this one came from the title
    // bar (or the window manager on its behalf). Qt must not close the window itself.
    event->ignore();
    closeButtonPressed();
}

}  // namespace orbis
