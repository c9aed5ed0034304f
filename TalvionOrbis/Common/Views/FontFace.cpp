#include "Common/Views/FontFace.h"

#include <algorithm>
#include <cmath>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QStringList>

namespace orbis {

namespace {

struct FaceEntry {
    FontFace face;
    std::string_view name;
    std::string_view family;
    std::string_view style;
};

constexpr std::array<FaceEntry, 9> kFaces{{
    {FontFace::textRegular, "SF Pro Text Regular", "Inter", "Regular"},
    {FontFace::textLight, "SF Pro Text Light", "Inter", "Light"},
    {FontFace::textMedium, "SF Pro Text Medium", "Inter", "Medium"},
    {FontFace::textBold, "SF Pro Text Bold", "Inter", "Bold"},
    {FontFace::textSemibold, "SF Pro Text Semibold", "Inter", "Semi Bold"},
    {FontFace::displayRegular, "SF Pro Display Regular", "Inter Display", "Regular"},
    {FontFace::displayMedium, "SF Pro Display Medium", "Inter Display", "Medium"},
    {FontFace::displayBold, "SF Pro Display Bold", "Inter Display", "Bold"},
    {FontFace::monoRegular, "SF Mono Regular", "JetBrains Mono", "Regular"},
}};

}  // namespace

std::string_view name(FontFace face) {
    for (const auto& entry : kFaces) {
        if (entry.face == face) return entry.name;
    }
    return {};
}

std::optional<InstalledFace> installedFace(std::string_view fontName) {
    for (const auto& entry : kFaces) {
        if (entry.name == fontName) return InstalledFace{std::string(entry.family), std::string(entry.style)};
    }
    return std::nullopt;
}

double textScale() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1;
    const double points = QGuiApplication::font().pointSizeF();
    if (points <= 0) return 1;
    return std::max(1.0, points / kNormalTextPointSize);
}

int scaledLength(double length) {
    return static_cast<int>(std::lround(length * textScale()));
}

std::optional<QFont> installedFont(const InstalledFace& face, double size) {
    const QString family = QString::fromStdString(face.family);
    const QString style = QString::fromStdString(face.style);
    if (!QFontDatabase::hasFamily(family) || !QFontDatabase::styles(family).contains(style))
        return std::nullopt;
    QFont result = QFontDatabase::font(family, style, 12);
    result.setPixelSize(std::max(1, scaledLength(size)));
    return result;
}

std::optional<QFont> fontNamed(std::string_view fontName, double size) {
    const auto installed = installedFace(fontName);
    return installed ? installedFont(*installed, size) : std::nullopt;
}

std::optional<QFont> font(FontFace face, double size) {
    return fontNamed(name(face), size);
}

FontMetrics FontMetrics::of(const QFont& font) {
    const QFontMetricsF metrics(font);
    return FontMetrics{metrics.ascent(), -metrics.descent(), metrics.leading()};
}

double maximumLineHeight(const FontMetrics& metrics) {
    const float sum = static_cast<float>(metrics.ascender + std::fabs(metrics.descender) + metrics.leading);
    return std::ceil(static_cast<double>(sum));
}

}  // namespace orbis
