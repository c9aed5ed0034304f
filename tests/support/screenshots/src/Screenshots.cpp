/*
 * Renders a widget to an image and compares it pixel by pixel with a stored PNG, reporting each
 * outcome as a gtest assertion result. Fonts and display density are checked before drawing,
 * because either would change the pixels for reasons unrelated to the widget. The first failed
 * check ends the run, and its message travels unchanged to the caller. The comparison either
 * rewrites the reference, when the environment asks for it, or counts differing pixels and leaves
 * images behind on failure.
 */
#include "screenshots/Screenshots.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <QFontDatabase>
#include <QFontInfo>
#include <QPixmap>
#include <QWidget>

#include "testing/TestSupport.h"

namespace screenshots {

namespace {

// Only the exact value "1" counts; unset, empty or "true" leaves the comparison on.
bool updating() {
    const char* value = std::getenv("ORBIS_UPDATE_REFERENCE_IMAGES");
    return value && std::strcmp(value, "1") == 0;
}

// The returned pointer refers into `fonts`, so it is valid only while that vector lives unchanged.
// Null means the family is not listed.
const RequiredFont* required(const std::vector<RequiredFont>& fonts, const QString& family) {
    for (const auto& font : fonts) {
        if (font.family == family) return &font;
    }
    return nullptr;
}

::testing::AssertionResult substituted(const RequiredFont& font, const QString& got) {
    return ::testing::AssertionFailure()
           << "font family \"" << font.family.toStdString() << "\" is not installed (fontconfig draws \""
           << got.toStdString() << "\" instead): install the Debian package " << font.package;
}

// A failure to create the folder is not reported by itself; it shows up as a false result from the
// save that follows.
bool saveImage(const QImage& image, const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    return image.save(QString::fromStdString(path.string()), "PNG");
}

}  // namespace

std::filesystem::path artefactFolder() {
    return platform::testing::binaryDir() / "screenshots";
}

::testing::AssertionResult fontsInstalled(const std::vector<RequiredFont>& fonts) {
    for (const auto& font : fonts) {
        const QFontInfo info{QFont(font.family)};
        // QFontInfo describes the font actually resolved, so a differing family name reveals a
        // substitution.
        if (!QFontDatabase::hasFamily(font.family) || info.family() != font.family)
            return substituted(font, info.family());
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult grab(QWidget& widget, const std::vector<RequiredFont>& fonts, QImage& image) {
    if (auto installed = fontsInstalled(fonts); !installed) return installed;
    if (widget.logicalDpiY() != 96 || widget.devicePixelRatioF() != 1.0) {
        return ::testing::AssertionFailure()
               << "screenshots are taken at 96 dpi and scale 1; the display gives " << widget.logicalDpiY()
               << " dpi at scale " << widget.devicePixelRatioF();
    }
    // findChildren searches the whole tree below the widget but leaves out the widget itself,
    // hence the prepend.
    QList<QWidget*> tree = widget.findChildren<QWidget*>();
    tree.prepend(&widget);
    for (QWidget* member : tree) {
        const QFont font = member->font();
        const RequiredFont* need = required(fonts, font.family());
        // Families outside `fonts` are skipped, so their substitution does not fail the grab.
        if (!need) continue;
        const QFontInfo info(font);
        if (info.family() != font.family()) return substituted(*need, info.family());
    }
    widget.ensurePolished();
    image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult matchesReference(const QImage& actual, const std::filesystem::path& reference,
                                            Tolerance tolerance) {
    const std::string name = reference.stem().string();
    const auto actualPath = artefactFolder() / (name + "-actual.png");
    const auto diffPath = artefactFolder() / (name + "-diff.png");

    // This comes before the reference is loaded, so a reference that does not exist yet can be
    // created. Nothing is compared in this mode.
    if (updating()) {
        if (!saveImage(actual, reference))
            return ::testing::AssertionFailure() << "could not write the reference " << reference;
        return ::testing::AssertionSuccess() << "reference rewritten: " << reference;
    }

    QImage expected(QString::fromStdString(reference.string()));
    if (expected.isNull()) {
        saveImage(actual, actualPath);
        return ::testing::AssertionFailure() << "no reference image " << reference << " (the grab is at "
                                             << actualPath << "; ORBIS_UPDATE_REFERENCE_IMAGES=1 writes it)";
    }
    // Both images need the same 32-bit format, since the loop reads their scan lines as QRgb
    // values.
    expected = expected.convertToFormat(QImage::Format_ARGB32);
    const QImage grabbed = actual.convertToFormat(QImage::Format_ARGB32);
    // The loop below uses one width and height to index both images, so sizes must agree first.
    if (expected.size() != grabbed.size()) {
        saveImage(grabbed, actualPath);
        return ::testing::AssertionFailure()
               << "size " << grabbed.width() << "x" << grabbed.height() << " differs from the reference's "
               << expected.width() << "x" << expected.height() << " (grab at " << actualPath << ")";
    }

    // The new image starts uninitialised; the loop writes each of its pixels.
    QImage diff(grabbed.size(), QImage::Format_ARGB32);
    long long differing = 0;
    for (int y = 0; y < grabbed.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(grabbed.constScanLine(y));
        const auto* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
        for (int x = 0; x < grabbed.width(); ++x) {
            // The largest single channel difference decides, not the sum: with the default of 24,
            // a pixel off by 24 in all four channels still matches, while 25 in one channel counts
            // as differing.
            const int delta =
                std::max({std::abs(qRed(a[x]) - qRed(e[x])), std::abs(qGreen(a[x]) - qGreen(e[x])),
                          std::abs(qBlue(a[x]) - qBlue(e[x])), std::abs(qAlpha(a[x]) - qAlpha(e[x]))});
            if (delta > tolerance.channel) {
                ++differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                // Matching pixels become a darkened grey copy of the reference, at most 255 / 3 =
                // 85, so the red ones stand out.
                const int grey = qGray(e[x]) / 3;
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    // The divisor cannot be zero, as a null reference has already returned and the sizes are
    // equal. By default a 200x100 grab has 20000 pixels and passes with 40 differing (0.002), but
    // fails with 41.
    const double fraction =
        static_cast<double>(differing) / (static_cast<double>(grabbed.width()) * grabbed.height());
    if (fraction <= tolerance.pixelFraction) return ::testing::AssertionSuccess();
    saveImage(grabbed, actualPath);
    saveImage(diff, diffPath);
    return ::testing::AssertionFailure() << differing << " pixels (" << fraction * 100 << "%) differ from "
                                         << reference << "; see " << actualPath << " and " << diffPath;
}

::testing::AssertionResult widgetMatchesReference(QWidget& widget, const std::filesystem::path& reference,
                                                  const std::vector<RequiredFont>& fonts,
                                                  Tolerance tolerance) {
    QImage image;
    if (auto grabbed = grab(widget, fonts, image); !grabbed) return grabbed;
    return matchesReference(image, reference, tolerance);
}

}  // namespace screenshots
