#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

class QWidget;

namespace screenshots {

// A font family a picture needs and the Debian package that installs it.
struct RequiredFont {
    QString family;
    std::string package;
};

// How far a grab may stray from its reference: a pixel differs when one of its channels is off by
// more than `channel`; the grab matches while at most `pixelFraction` of its pixels differ.
struct Tolerance {
    int channel = 24;
    double pixelFraction = 0.002;
};

// Fails, naming the package, when a family is absent or fontconfig would draw it with another.
::testing::AssertionResult fontsInstalled(const std::vector<RequiredFont>& fonts);

// The widget drawn offscreen (QWidget::grab) at 96 dpi and scale 1; fails when the display is not
// at that density and scale, or when a widget of the tree asks for one of `fonts` and gets another.
::testing::AssertionResult grab(QWidget& widget, const std::vector<RequiredFont>& fonts, QImage& image);

// Compares `actual` with the PNG at `reference`. A mismatch (or a missing reference) leaves
// <name>-actual.png and <name>-diff.png in <build folder>/screenshots/ and says so. With
// ORBIS_UPDATE_REFERENCE_IMAGES=1 in the environment the reference is rewritten instead.
::testing::AssertionResult matchesReference(const QImage& actual, const std::filesystem::path& reference,
                                            Tolerance tolerance = {});

// grab() then matchesReference().
::testing::AssertionResult widgetMatchesReference(QWidget& widget, const std::filesystem::path& reference,
                                                  const std::vector<RequiredFont>& fonts,
                                                  Tolerance tolerance = {});

// Where a mismatch leaves its images.
std::filesystem::path artefactFolder();

}  // namespace screenshots
