#include "Common/Views/FontFace.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPointer>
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

// The face at the database's size, none when its family or style is absent. The family's styles
// say both: a family the database does not have by that very name has none. (Asking whether it
// has the family would also run the name through fontconfig's substitution rules, every time.)
// A screen asks for its faces many times over: each family and style is looked up once, and again
// only after the application's fonts changed.
std::optional<QFont> databaseFont(const InstalledFace& face) {
    // Recursive: the database may say it changed while it is asked.
    static std::recursive_mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::optional<QFont>> known;
    static QPointer<QGuiApplication> watched;
    std::lock_guard lock(mutex);
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application != watched) {
        known.clear();
        watched = application;
        if (application) {
            QObject::connect(application, &QGuiApplication::fontDatabaseChanged, application, [] {
                std::lock_guard lock(mutex);
                known.clear();
            });
        }
    }
    const auto key = std::make_pair(face.family, face.style);
    if (const auto it = known.find(key); it != known.end()) return it->second;
    const QString family = QString::fromStdString(face.family);
    const QString style = QString::fromStdString(face.style);
    std::optional<QFont> result;
    if (QFontDatabase::styles(family).contains(style)) result = QFontDatabase::font(family, style, 12);
    // Without an application to say when the fonts change, nothing is kept.
    if (application) known.emplace(key, result);
    return result;
}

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
    std::optional<QFont> result = databaseFont(face);
    if (!result) return std::nullopt;
    result->setPixelSize(std::max(1, scaledLength(size)));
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
