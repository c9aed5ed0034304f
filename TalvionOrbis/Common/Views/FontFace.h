#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <QFont>

namespace orbis {

// The nine font faces of the interface, looked up by name at the point of use. The names are those
// the screens were designed with; on Linux they resolve to Inter ("SF Pro Text …"), Inter Display
// ("SF Pro Display …") and JetBrains Mono ("SF Mono …"), from the Debian packages fonts-inter and
// fonts-jetbrains-mono.
enum class FontFace {
    textRegular,
    textLight,
    textMedium,
    textBold,
    textSemibold,
    displayRegular,
    displayMedium,
    displayBold,
    monoRegular,
};

inline constexpr std::array<FontFace, 9> kAllFontFaces{
    FontFace::textRegular,   FontFace::textLight,    FontFace::textMedium,
    FontFace::textBold,      FontFace::textSemibold, FontFace::displayRegular,
    FontFace::displayMedium, FontFace::displayBold,  FontFace::monoRegular,
};

// The face's font name, e.g. "SF Pro Text Regular".
std::string_view name(FontFace face);

// The installed family and style a font name stands for; none for a name outside the table.
struct InstalledFace {
    std::string family;
    std::string style;
};
std::optional<InstalledFace> installedFace(std::string_view fontName);

// The point size of a desktop's normal text, which the interface's designed sizes stand for.
inline constexpr double kNormalTextPointSize = 10;

// How much larger than designed the interface draws its texts: the application font's point size
// (the desktop's text size) over kNormalTextPointSize, never below 1, so that a member who set a
// larger system font gets larger texts everywhere and a smaller one keeps the designed sizes. 1
// without a QGuiApplication or when the application font is sized in pixels.
double textScale();

// A designed length (pixels at scale 1) grown with the texts: length times textScale(), rounded.
int scaledLength(double length);

// The installed face at `size` points (pixels at scale 1) times textScale(); none when its family
// or style is absent (fontconfig would otherwise hand back a look-alike).
std::optional<QFont> installedFont(const InstalledFace& face, double size);

// The font of that name at `size` points (pixels at scale 1) times textScale(). None when the
// name is not one of the faces, or when its family or style is not installed: the caller then
// leaves the font out and the control's own font applies. Needs a QGuiApplication.
std::optional<QFont> fontNamed(std::string_view fontName, double size);
std::optional<QFont> font(FontFace face, double size);

// The vertical metrics of a font, in points, with the descender below the baseline negative.
struct FontMetrics {
    double ascender = 0;
    double descender = 0;
    double leading = 0;

    static FontMetrics of(const QFont& font);
};

// The tallest a line of that font needs: ceil(ascender + |descender| + leading), the sum taken in
// single precision.
double maximumLineHeight(const FontMetrics& metrics);

}  // namespace orbis
