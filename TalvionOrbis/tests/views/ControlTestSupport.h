/*
 * Pixel-level helpers for view tests. A widget is painted into an image with a known pixel format,
 * the colour a translucent layer should give is computed by blending, and a sampled pixel is
 * compared with it under a per-channel tolerance, both colours being printed on failure.
 */
#pragma once

#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

namespace orbis::testing {

// True when every channel of `actual` is within `tolerance` of `expected` (colours compared opaque).
inline ::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = 12) {
    if (std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got rgb(" << actual.red() << "," << actual.green() << ","
                                         << actual.blue() << "), expected rgb(" << expected.red() << ","
                                         << expected.green() << "," << expected.blue() << ")";
}

// `color` at `alpha` laid over the opaque `below`.
inline QColor over(const QColor& color, double alpha, const QColor& below) {
    // The added 0.5 makes the cast round to nearest: 255 at alpha 0.5 over 0 gives 127.5 + 0.5 =
    // 128, not 127.
    auto mix = [&](int top, int bottom) { return static_cast<int>(top * alpha + bottom * (1 - alpha) + 0.5); };
    return QColor(mix(color.red(), below.red()), mix(color.green(), below.green()), mix(color.blue(), below.blue()));
}

inline QImage grabImage(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace orbis::testing
