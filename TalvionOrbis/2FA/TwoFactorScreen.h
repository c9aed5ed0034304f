#pragma once

#include <QString>

#include "Shared/Promise.h"

class QVBoxLayout;
class QWidget;

namespace orbis {

class CenteredHeadlinesView;

// What the two-factor screens share: the headline block 40 in from both sides and 42 below the
// top, the vertical control columns, and ending any editing in a window.
namespace twofactor {

constexpr int kSideInset = 40;
constexpr int kTopInset = 42;
constexpr int kInputTop = 172;
constexpr int kInputHeight = 32;

// Places the headlines; returns their bottom edge.
int layoutHeadlines(QWidget& screen, CenteredHeadlinesView& headlines);
// A column of controls, centred horizontally, spacing 8; hidden controls take no room.
QWidget* makeColumn(QWidget* parent, QVBoxLayout** layout);
// Sizes `view` to its hint and centres it horizontally in `screen` with its top at `top`.
void placeCentred(QWidget& screen, QWidget& view, int top);
// Sizes `view` to its hint and centres it horizontally with its bottom `inset` above the bottom.
void placeCentredAtBottom(QWidget& screen, QWidget& view, int inset);
// The view that has the keyboard focus in `view`'s window loses it (no view is first responder).
void endEditing(QWidget& view);
// The error's text for the member, shown as plain text.
QString displayText(const ErrorPtr& error);

}  // namespace twofactor
}  // namespace orbis
