#pragma once

class QWidget;

namespace orbis {

// Lays out a row: a title over a subtitle on the left, taking the width left, and a button
// centred vertically on the right. Used by the rows that offer or toggle a two-factor method.
void layOutTextsBesideButton(QWidget* row, QWidget* title, QWidget* subtitle, QWidget* button);

}  // namespace orbis
