#pragma once

// Where the keyboard is when a screen appears and where Tab takes it: the focused widget must be a
// control of the screen that a member acts on, and Tab from it must go round the window's controls
// in reading order (top to bottom, left to right on a row), never leaving the window. Empty when
// all holds; otherwise what went wrong, with the chain Tab walked.

#include <string>
#include <typeinfo>
#include <vector>

#include <QApplication>
#include <QRect>
#include <QTest>
#include <QWidget>

namespace orbis::testing {

inline std::string describeFocusWidget(const QWidget* widget) {
    if (!widget) return "nothing";
    const QPoint at = widget->mapToGlobal(QPoint());
    return std::string(typeid(*widget).name()) + " '" + widget->objectName().toStdString() + "' at " +
           std::to_string(at.x()) + "," + std::to_string(at.y());
}

// Whether `next` reads before `current`: wholly above it, or on the same row (their heights
// overlap) and further left.
inline bool readsBefore(const QRect& next, const QRect& current) {
    if (next.bottom() < current.top()) return true;
    if (next.top() > current.bottom()) return false;
    return next.left() < current.left();
}

inline std::string focusOrderFault(QWidget& screen) {
    QWidget* window = screen.window();
    QWidget* first = QApplication::focusWidget();
    if (!first || !screen.isAncestorOf(first)) {
        return "the focus is on " + describeFocusWidget(first) + ", not inside the screen";
    }
    if (!first->isVisible() || !first->isEnabled() || !(first->focusPolicy() & Qt::TabFocus)) {
        return "the focus is on " + describeFocusWidget(first) + ", which is no control Tab reaches";
    }
    std::vector<QWidget*> chain{first};
    std::string walked = describeFocusWidget(first);
    constexpr int kMostControls = 40;
    for (int step = 0; step < kMostControls; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        if (next == first) break;
        walked += " -> " + describeFocusWidget(next);
        if (!next || next->window() != window) return "Tab left the window: " + walked;
        chain.push_back(next);
    }
    if (QApplication::focusWidget() != first) return "Tab never came back to the first control: " + walked;
    // Going round once in reading order turns back to the top exactly once.
    int turns = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        QWidget* current = chain[i];
        QWidget* next = chain[(i + 1) % chain.size()];
        const QRect currentRect(current->mapToGlobal(QPoint()), current->size());
        const QRect nextRect(next->mapToGlobal(QPoint()), next->size());
        if (chain.size() > 1 && readsBefore(nextRect, currentRect)) ++turns;
    }
    if (turns > 1) return "Tab goes round out of reading order: " + walked;
    return {};
}

}  // namespace orbis::testing
