#pragma once

#include <QFont>

#include "Common/Views/AttributedText.h"

namespace orbis {

// A font made by font() or fontNamed() at one text scale, as the same face at another: its pixel
// size is taken back to the designed size (a whole number of pixels at scale 1) and grown with
// `to`. A font sized in points, or without a size of its own, is given back as it is.
QFont rescaledFont(const QFont& font, double from, double to);
// The same for every font of an attributed text.
AttributedText rescaledText(const AttributedText& text, double from, double to);

// Makes the interface follow a change of the application font while it runs (a member who sets a
// larger system font, or a smaller one again). Once installed, each QEvent::ApplicationFontChange
// that changes textScale() gives every widget's own font (setFont with a font of the faces) and
// every attributed label's text the new scale before the widgets themselves hear of the change;
// their layouts then grow or shrink with the new size hints. A view that sizes itself from
// scaledLength() answers QEvent::ApplicationFontChange in its event(). Installing it again does
// nothing. Needs a QApplication; main thread only.
void followApplicationFont();

// The text scale the interface was last laid out for (textScale() when nothing has changed since).
double appliedTextScale();

}  // namespace orbis
