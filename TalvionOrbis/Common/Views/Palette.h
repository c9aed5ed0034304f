#pragma once

#include <QColor>

namespace orbis {

// The application's fixed palette. Each colour is made once, on first use, and shared for the life
// of the process. `black20()` and `black20Alt()` are equal in value but are two constants: the
// screens that use them may drift apart.
class Palette {
  public:
    static const QColor& background();       // 36, 42, 51
    static const QColor& inputBackground();  // 26, 30, 37
    static const QColor& deepBackground();   // 20, 24, 29
    static const QColor& white8();           // white at 0.08
    static const QColor& clear();            // fully transparent
    static const QColor& black20();          // black at 0.2
    static const QColor& black20Alt();       // black at 0.2
    static const QColor& gray();             // 90, 90, 90
    static const QColor& secondaryLabel();   // 60, 60, 67 at 0.6
    static const QColor& darkText();         // 36, 36, 36
    static const QColor& green();            // 3, 191, 85
    static const QColor& red();              // 255, 83, 83
    static const QColor& blue();             // 69, 134, 255
    static const QColor& yellow();           // 245, 195, 35
    static const QColor& white80();          // white at 0.8
    static const QColor& white60();          // white at 0.6
    static const QColor& white30();          // white at 0.3
    // No colour of its own (invalid): a text given it takes its label's palette (WindowText), so
    // it follows the window's palette, a dark desktop theme included.
    static QColor windowText();
};

}  // namespace orbis
