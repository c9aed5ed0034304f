/*
 * Supplies the interface's fixed colours through accessors. All but windowText() build their
 * colour with rgba() on the first call and return a reference to that one static object, so
 * callers may keep the reference while the program runs. windowText() returns an invalid colour by
 * value and leaves the choice to whatever draws the text.
 */
#include "Common/Views/Palette.h"

namespace orbis {

namespace {

// Takes channels from 0 to 255 but alpha from 0 to 1, so 0.2 reads back as 51 from alpha().
QColor rgba(int red, int green, int blue, double alpha) {
    QColor color(red, green, blue);
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

// Function-local statics: initialised once, safe against concurrent first reads.
const QColor& Palette::background() {
    static const QColor c = rgba(36, 42, 51, 1.0);
    return c;
}
const QColor& Palette::inputBackground() {
    static const QColor c = rgba(26, 30, 37, 1.0);
    return c;
}
const QColor& Palette::deepBackground() {
    static const QColor c = rgba(20, 24, 29, 1.0);
    return c;
}
const QColor& Palette::white8() {
    static const QColor c = rgba(255, 255, 255, 0.08);
    return c;
}
const QColor& Palette::clear() {
    static const QColor c = rgba(0, 0, 0, 0.0);
    return c;
}
const QColor& Palette::black20() {
    static const QColor c = rgba(0, 0, 0, 0.2);
    return c;
}
// Holds its own object, so changing its value leaves black20() as it is.
const QColor& Palette::black20Alt() {
    static const QColor c = rgba(0, 0, 0, 0.2);
    return c;
}
const QColor& Palette::gray() {
    static const QColor c = rgba(90, 90, 90, 1.0);
    return c;
}
const QColor& Palette::secondaryLabel() {
    static const QColor c = rgba(60, 60, 67, 0.6);
    return c;
}
QColor Palette::windowText() {
    // Test it with isValid(): its channels alone read as plain black.
    return {};
}
const QColor& Palette::darkText() {
    static const QColor c = rgba(36, 36, 36, 1.0);
    return c;
}
const QColor& Palette::green() {
    static const QColor c = rgba(3, 191, 85, 1.0);
    return c;
}
const QColor& Palette::red() {
    static const QColor c = rgba(255, 83, 83, 1.0);
    return c;
}
const QColor& Palette::blue() {
    static const QColor c = rgba(69, 134, 255, 1.0);
    return c;
}
const QColor& Palette::yellow() {
    static const QColor c = rgba(245, 195, 35, 1.0);
    return c;
}
const QColor& Palette::white80() {
    static const QColor c = rgba(255, 255, 255, 0.8);
    return c;
}
const QColor& Palette::white60() {
    static const QColor c = rgba(255, 255, 255, 0.6);
    return c;
}
const QColor& Palette::white30() {
    static const QColor c = rgba(255, 255, 255, 0.3);
    return c;
}

}  // namespace orbis
