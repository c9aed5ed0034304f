/*
 * Places the blocks of the two-factor screens by plain arithmetic from the current screen size, so
 * a screen repeats the calls whenever its size or its visible controls change. The helpers keep no
 * state between calls. Both centring helpers take their size from boundedHint and differ in the
 * edge they measure from.
 */
#include "2FA/TwoFactorScreen.h"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include "Common/Views/CenteredHeadlinesView.h"
#include "Shared/API/B2BException.h"

namespace orbis::twofactor {

int layoutHeadlines(QWidget& screen, CenteredHeadlinesView& headlines) {
    // Clamped at 0 for a screen narrower than both insets; a 400 wide screen gives 400 - 2 * 40 =
    // 320.
    const int width = std::max(0, screen.width() - 2 * kSideInset);
    const int height = headlines.heightForWidth(width);
    headlines.setGeometry(kSideInset, kTopInset, width, height);
    return kTopInset + height;
}

QWidget* makeColumn(QWidget* parent, QVBoxLayout** layout) {
    auto* column = new QWidget(parent);
    auto* vertical = new QVBoxLayout(column);
    vertical->setContentsMargins(0, 0, 0, 0);
    vertical->setSpacing(8);
    vertical->setAlignment(Qt::AlignHCenter);
    if (layout) *layout = vertical;
    return column;
}

namespace {
// The hint within the view's own bounds (a fixed size wins).
QSize boundedHint(const QWidget& view) {
    // The maximum is applied last, so a view fixed at 230 x 28 stays that size whatever its hint.
    return view.sizeHint().expandedTo(view.minimumSize()).boundedTo(view.maximumSize());
}
}  // namespace

void placeCentred(QWidget& screen, QWidget& view, int top) {
    if (auto* layout = view.layout()) layout->invalidate();
    const QSize size = boundedHint(view);
    view.setGeometry((screen.width() - size.width()) / 2, top, size.width(), size.height());
    // Applies the layout at once, so the children have their places before this returns.
    if (auto* layout = view.layout()) layout->activate();
}

void placeCentredAtBottom(QWidget& screen, QWidget& view, int inset) {
    // A column whose controls were just shown or hidden measures them again first.
    if (auto* layout = view.layout()) layout->invalidate();
    const QSize size = boundedHint(view);
    // With a screen 400 high, an inset of 24 and a view 60 high, the top is at 316.
    view.setGeometry((screen.width() - size.width()) / 2, screen.height() - inset - size.height(),
                     size.width(), size.height());
    if (auto* layout = view.layout()) layout->activate();
}

void endEditing(QWidget& view) {
    QWidget* focused = QApplication::focusWidget();
    // The focus widget is application-wide; the window test leaves typing in another window alone.
    if (focused && focused->window() == view.window()) focused->clearFocus();
}

QString displayText(const ErrorPtr& error) {
    return error ? QString::fromStdString(displayMessage(error)) : QString();
}

}  // namespace orbis::twofactor
