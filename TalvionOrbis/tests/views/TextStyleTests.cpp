// Palette, font faces, attributed text, label styles, style groups with their markup, and the
// one-pass template filler.
#include <iterator>

#include <QApplication>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "Common/Views/AttributedText.h"
#include "Common/Views/FontFace.h"
#include "Common/Views/LabelStyle.h"
#include "Common/Views/LabelStyleGroup.h"
#include "Common/Views/Palette.h"
#include "Common/Views/TextTemplate.h"

namespace orbis {
namespace {

// Pins colours, font faces, attributed text, label styles, markup and template filling to exact
// values, mostly through tables whose case name goes into the failure trace. The pieces build on
// each other: colours and faces go into a LabelStyle, a LabelStyleGroup turns its styles into a
// StyleGroup, and apply() makes attributed text from markup and arguments, while fill() writes
// such text into a QTextDocument. The face tests need the Inter, Inter Display and JetBrains Mono
// families to be available to the process. The application font is shared by the whole process, so
// the scaling test saves it and puts it back.
TEST(Palette, HoldsTheSeventeenColours) {
    struct Case {
        const char* name;
        const QColor& color;
        int red, green, blue;
        double alpha;
    };
    const Case cases[] = {
        {"background", Palette::background(), 36, 42, 51, 1.0},
        {"inputBackground", Palette::inputBackground(), 26, 30, 37, 1.0},
        {"deepBackground", Palette::deepBackground(), 20, 24, 29, 1.0},
        {"white8", Palette::white8(), 255, 255, 255, 0.08},
        {"clear", Palette::clear(), 0, 0, 0, 0.0},
        {"black20", Palette::black20(), 0, 0, 0, 0.2},
        {"black20Alt", Palette::black20Alt(), 0, 0, 0, 0.2},
        {"gray", Palette::gray(), 90, 90, 90, 1.0},
        {"secondaryLabel", Palette::secondaryLabel(), 60, 60, 67, 0.6},
        {"darkText", Palette::darkText(), 36, 36, 36, 1.0},
        {"green", Palette::green(), 3, 191, 85, 1.0},
        {"red", Palette::red(), 255, 83, 83, 1.0},
        {"blue", Palette::blue(), 69, 134, 255, 1.0},
        {"yellow", Palette::yellow(), 245, 195, 35, 1.0},
        {"white80", Palette::white80(), 255, 255, 255, 0.8},
        {"white60", Palette::white60(), 255, 255, 255, 0.6},
        {"white30", Palette::white30(), 255, 255, 255, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.color.red(), c.red);
        EXPECT_EQ(c.color.green(), c.green);
        EXPECT_EQ(c.color.blue(), c.blue);
        // Tight enough to demand more than 8 bits of alpha: 0.08 stored as 20/255 would be 0.0784,
        // which is off by 0.0016.
        EXPECT_NEAR(c.color.alphaF(), c.alpha, 0.001);
    }
    // One object per colour for the life of the process; the two black-at-0.2 colours are twins.
    EXPECT_EQ(&Palette::background(), &Palette::background());
    EXPECT_EQ(Palette::black20(), Palette::black20Alt());
    EXPECT_NE(&Palette::black20(), &Palette::black20Alt());
}

// The table runs in the order of kAllFontFaces and ties each face to its name and to the family
// and style that stand in for it. A new face needs a row at the same position.
TEST(FontFace, EveryFaceResolvesToItsInstalledFamilyAndStyle) {
    struct Case {
        FontFace face;
        const char* name;
        const char* family;
        const char* style;
    };
    const Case cases[] = {
        {FontFace::textRegular, "SF Pro Text Regular", "Inter", "Regular"},
        {FontFace::textLight, "SF Pro Text Light", "Inter", "Light"},
        {FontFace::textMedium, "SF Pro Text Medium", "Inter", "Medium"},
        {FontFace::textBold, "SF Pro Text Bold", "Inter", "Bold"},
        {FontFace::textSemibold, "SF Pro Text Semibold", "Inter", "Semi Bold"},
        {FontFace::displayRegular, "SF Pro Display Regular", "Inter Display", "Regular"},
        {FontFace::displayMedium, "SF Pro Display Medium", "Inter Display", "Medium"},
        {FontFace::displayBold, "SF Pro Display Bold", "Inter Display", "Bold"},
        {FontFace::monoRegular, "SF Mono Regular", "JetBrains Mono", "Regular"},
    };
    // Must hold before the loop, which indexes kAllFontFaces with the positions of this table.
    ASSERT_EQ(std::size(cases), kAllFontFaces.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kAllFontFaces[i], c.face);
        EXPECT_EQ(name(c.face), c.name);
        const auto resolved = font(c.face, 13);
        ASSERT_TRUE(resolved.has_value());
        // QFontInfo describes the font that was really matched, whereas QFont repeats what was
        // asked for, so a substituted family would show here.
        const QFontInfo info(*resolved);
        EXPECT_EQ(info.family(), c.family);
        EXPECT_EQ(info.styleName(), c.style);
        EXPECT_EQ(info.pixelSize(), 13);  // points are pixels at scale 1
    }
}

TEST(FontFace, GivesNoFontWhenTheNameFamilyOrStyleIsUnknown) {
    EXPECT_FALSE(fontNamed("SF Pro Rounded Regular", 13).has_value());
    EXPECT_FALSE(fontNamed("", 13).has_value());
    // Skips the face names and asks for a family directly. Qt would normally substitute another
    // font for an absent one; here the answer has to be empty.
    EXPECT_FALSE(installedFont({"Orbis Absent Family", "Regular"}, 13).has_value());
    // The family exists and only the style does not, so a neighbouring style of Inter must not be
    // handed out.
    EXPECT_FALSE(installedFont({"Inter", "Hairline Oblique"}, 13).has_value());
}

// The faces follow the desktop's text size: its point size over the normal 10 points scales the
// designed sizes (and fixed line heights), never below them; a font sized in pixels leaves them.
TEST(FontFace, DesignedSizesGrowWithALargerSystemFontAndNeverShrink) {
    // Kept because setApplicationFont-style changes last beyond this test; the last line restores
    // it for the tests that follow.
    const QFont saved = QApplication::font();
    struct Case {
        double points;  // the application font's; 0: sized in pixels
        double scale;
        int pixels;         // of a 13-point face
        double lineHeight;  // of a fixed 20-point line
    };
    for (const Case& c : {Case{9, 1, 13, 20}, Case{10, 1, 13, 20}, Case{15, 1.5, 20, 30}, Case{20, 2, 26, 40},
                          Case{0, 1, 13, 20}}) {
        SCOPED_TRACE(c.points);
        QFont system = saved;
        if (c.points > 0) {
            system.setPointSizeF(c.points);
        } else {
            // A font sized in pixels reports a point size of -1, so there is no ratio to take. 30
            // is large enough to show that the pixel size is not used instead.
            system.setPixelSize(30);
        }
        QApplication::setFont(system);
        EXPECT_DOUBLE_EQ(textScale(), c.scale);
        const auto face = font(FontFace::textRegular, 13);
        ASSERT_TRUE(face.has_value());
        EXPECT_EQ(face->pixelSize(), c.pixels);
        ParagraphStyle paragraph;
        // The style carries the designed height, 20. The scaled height is looked for in the block
        // format that fill() leaves in the document.
        paragraph.lineHeight = 20;
        TextAttributes attributes;
        attributes.paragraphStyle = paragraph;
        AttributedText text;
        text.append(QStringLiteral("Line"), attributes);
        QTextDocument document;
        text.fill(document);
        EXPECT_DOUBLE_EQ(document.firstBlock().blockFormat().lineHeight(), c.lineHeight);
    }
    QApplication::setFont(saved);
}

TEST(FontMetrics, MaximumLineHeightIsTheCeilingOfTheSumInSinglePrecision) {
    struct Case {
        double ascender, descender, leading, expected;
    };
    // The sum is ascender, size of the descender and leading: 10.2 + 3.1 + 0 = 13.3 gives 14, and
    // 10 + 2 + 1.5 = 13.5 gives 14 as well.
    const Case cases[] = {
        {10.2, -3.1, 0, 14},
        {12, -3, 0, 15},    // whole sums stay as they are
        {10, -2, 1.5, 14},  // the leading counts
        {9.9, 3.1, 0, 13},  // a descender given positive counts by its size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.ascender << " " << c.descender << " " << c.leading);
        EXPECT_EQ(maximumLineHeight({c.ascender, c.descender, c.leading}), c.expected);
    }
    // 100000.003 is 100000 in single precision: the ceiling is taken after the narrowing.
    EXPECT_EQ(maximumLineHeight({100000.003, 0, 0}), 100000);
}

TEST(AttributedText, AnEmptyTextHasNoAttributes) {
    // Every other argument is filled in, so the missing run and paragraph style can only come from
    // the empty text.
    const auto text = attributed("", Qt::white, font(FontFace::textRegular, 13), TextAlignment::center, 4.0,
                                 LineBreakMode::byTruncatingTail);
    EXPECT_TRUE(text.text().isEmpty());
    EXPECT_TRUE(text.runs().empty());
    EXPECT_FALSE(text.paragraphStyle().has_value());
}

TEST(AttributedText, WithAFontSetsItsLineHeightAndLineBreakOverTheWholeText) {
    const auto face = font(FontFace::textSemibold, 17);
    ASSERT_TRUE(face.has_value());
    const auto text = attributed("Two-factor authentication", Palette::white60(), face, TextAlignment::center,
                                 std::nullopt, LineBreakMode::byTruncatingMiddle);
    // One run has to span the whole text; the checks below rely on it when they look at the first
    // run alone.
    ASSERT_EQ(text.runs().size(), 1u);
    const auto& run = text.runs().front();
    EXPECT_EQ(run.start, 0);
    EXPECT_EQ(run.length, text.text().size());
    ASSERT_TRUE(run.attributes.font.has_value());
    EXPECT_EQ(*run.attributes.font, *face);
    EXPECT_EQ(run.attributes.foregroundColor, Palette::white60());
    // The background is set although the caller gave none: it is present and fully transparent,
    // not absent.
    EXPECT_EQ(run.attributes.backgroundColor, Palette::clear());
    const auto& paragraph = run.attributes.paragraphStyle;
    ASSERT_TRUE(paragraph.has_value());
    // The height limit is derived from the metrics of the font passed in, which is why the variant
    // without a font has none.
    EXPECT_EQ(paragraph->maximumLineHeight, maximumLineHeight(FontMetrics::of(*face)));
    EXPECT_EQ(paragraph->lineBreakMode, LineBreakMode::byTruncatingMiddle);
    EXPECT_EQ(paragraph->alignment, TextAlignment::center);
    // The indent was passed as nullopt and has to stay unset, not become 0.
    EXPECT_FALSE(paragraph->firstLineHeadIndent.has_value());
}

// The font decides about line height and line break together. Alignment, indent and colour do not
// depend on it and are applied all the same.
TEST(AttributedText, WithoutAFontSetsNeitherLineHeightNorLineBreak) {
    const auto text = attributed("Close", Qt::red, std::nullopt, TextAlignment::right, 12.0,
                                 LineBreakMode::byTruncatingHead);
    ASSERT_EQ(text.runs().size(), 1u);
    const auto& attributes = text.runs().front().attributes;
    EXPECT_FALSE(attributes.font.has_value());
    ASSERT_TRUE(attributes.paragraphStyle.has_value());
    EXPECT_FALSE(attributes.paragraphStyle->maximumLineHeight.has_value());
    // byTruncatingHead was passed but is dropped; comparing with a default ParagraphStyle keeps
    // the test independent of which mode is the default.
    EXPECT_EQ(attributes.paragraphStyle->lineBreakMode, ParagraphStyle{}.lineBreakMode);
    EXPECT_EQ(attributes.paragraphStyle->firstLineHeadIndent, 12.0);
    EXPECT_EQ(attributes.foregroundColor, QColor(Qt::red));
}

TEST(AttributedText, FillsADocumentWithTheTextAsTyped) {
    const auto text = attributed("<b>x</b> & <i>", Qt::white, font(FontFace::textRegular, 13),
                                 TextAlignment::center, 3.0, LineBreakMode::byWordWrapping);
    QTextDocument document;
    text.fill(document);
    // Tags and ampersand come back unchanged, so the text was inserted as plain text and not read
    // as HTML.
    EXPECT_EQ(document.toPlainText(), "<b>x</b> & <i>");
    const QTextBlock block = document.firstBlock();
    EXPECT_EQ(block.blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(block.blockFormat().textIndent(), 3.0);
    // The first fragment of the block carries the character format of the text's only run.
    const auto format = block.begin().fragment().charFormat();
    EXPECT_EQ(format.foreground().color(), QColor(Qt::white));
    EXPECT_EQ(format.font().family(), "Inter");
}

// An alpha is applied to a colour and means nothing alone. With both set it replaces the colour's
// own alpha and is not multiplied with it: 0.5 and 0.25 give 0.25, not 0.125.
TEST(LabelStyle, TextStyleTakesOnlyWhatIsSet) {
    struct Case {
        const char* name;
        std::optional<QColor> color;
        std::optional<double> alpha;
        std::optional<QColor> expected;
    };
    QColor half(10, 20, 30);
    half.setAlphaF(0.5f);
    QColor quarter(10, 20, 30);
    quarter.setAlphaF(0.25f);
    const Case cases[] = {
        {"alpha without colour gives no colour", std::nullopt, 0.25, std::nullopt},
        {"colour without alpha keeps its own alpha", half, std::nullopt, half},
        {"alpha replaces the colour's alpha", half, 0.25, quarter},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LabelStyle style;
        style.color = c.color;
        style.alpha = c.alpha;
        const TextStyle text = style.textStyle();
        // Stops the test when just one of the two is set, so the block below can read text.color
        // once an expected colour is known to exist.
        ASSERT_EQ(text.color.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(text.color->rgb(), c.expected->rgb());
            // Wide enough for an alpha rounded to 8 bits, whose steps are 1/255 or about 0.004.
            EXPECT_NEAR(text.color->alphaF(), c.expected->alphaF(), 0.005);
        }
        // Fields the style leaves unset must stay unset in the result, because a span's unset
        // fields let the base style show through.
        EXPECT_FALSE(text.font || text.kerning || text.lineHeight || text.alignment);
    }

    // The members are given in order: font, colour, alpha, kerning, line height, alignment. Alpha
    // stays empty, so the colour keeps its own.
    LabelStyle full{
        font(FontFace::textLight, 14), Palette::white60(), std::nullopt, 1.5, 20.0, TextAlignment::left};
    const TextStyle text = full.textStyle();
    EXPECT_EQ(text.font, full.font);
    EXPECT_EQ(text.kerning, 1.5);
    EXPECT_EQ(text.lineHeight, 20.0);
    EXPECT_EQ(text.alignment, TextAlignment::left);
}

// The normal style becomes the base and the other styles become the named ones, in the same order.
// Each call reads the fields anew, so later changes reach only groups built afterwards.
TEST(LabelStyleGroup, BuildsAFreshGroupFromTheFieldsAsTheyAre) {
    LabelStyleGroup empty;
    // No normal style gives no base at all, which differs from a base with empty fields.
    const StyleGroup none = empty.styleGroup();
    EXPECT_FALSE(none.base.has_value());
    EXPECT_TRUE(none.styles.empty());

    LabelStyleGroup group{LabelStyle{font(FontFace::textLight, 14), Palette::white60(), {}, {}, 20.0, {}},
                          {{"bold", LabelStyle{font(FontFace::textBold, 14), {}, {}, {}, {}, {}}},
                           {"link", LabelStyle{{}, Palette::blue(), {}, {}, {}, {}}}}};
    const StyleGroup before = group.styleGroup();
    ASSERT_TRUE(before.base.has_value());
    ASSERT_EQ(before.styles.size(), 2u);
    EXPECT_EQ(before.styles[0].first, "bold");
    EXPECT_EQ(before.styles[1].first, "link");

    // Changes the source after the first group was built, to prove that group holds copies and not
    // references to these fields.
    group.normal.reset();
    group.otherStyles.pop_back();
    EXPECT_TRUE(before.base.has_value());  // a group already built keeps what it was given
    EXPECT_EQ(before.styles.size(), 2u);
    const StyleGroup after = group.styleGroup();
    EXPECT_FALSE(after.base.has_value());
    EXPECT_EQ(after.styles.size(), 1u);
}

// The base sets only a colour, "bold" only a font and "link" only a colour, so the source of each
// attribute in a result can be told. The labels end with the constructor; the group lives on
// without them.
class StyleMarkup : public ::testing::Test {
  protected:
    StyleMarkup() {
        LabelStyleGroup labels{LabelStyle{{}, Palette::white60(), {}, {}, {}, {}},
                               {{"bold", LabelStyle{font(FontFace::textBold, 14), {}, {}, {}, {}, {}}},
                                {"link", LabelStyle{{}, Palette::blue(), {}, {}, {}, {}}}}};
        group = labels.styleGroup();
    }

    StyleGroup group;
};

TEST_F(StyleMarkup, NamedSpansTakeTheirStyleOverTheBase) {
    const auto text = group.apply("Allow <bold>Talvion <link>Orbis</link></bold> now");
    EXPECT_EQ(text.text(), "Allow Talvion Orbis now");
    const auto plain = text.attributesAt(0);
    EXPECT_EQ(plain.foregroundColor, Palette::white60());
    EXPECT_FALSE(plain.font.has_value());
    // Positions count in the text without tags: "Talvion" starts at 6 and "Orbis" at 14.
    const auto bold = text.attributesAt(text.text().indexOf("Talvion"));
    EXPECT_EQ(bold.font, font(FontFace::textBold, 14));
    EXPECT_EQ(bold.foregroundColor, Palette::white60());  // the base shows through what bold leaves unset
    const auto nested = text.attributesAt(text.text().indexOf("Orbis"));
    EXPECT_EQ(nested.font, font(FontFace::textBold, 14));
    // The inner span adds its blue over the colour from the base and keeps the bold font of the
    // span around it.
    EXPECT_EQ(nested.foregroundColor, Palette::blue());
    // After the closing tags the attributes equal those before the first span, so no style leaks
    // past its end.
    EXPECT_EQ(text.attributesAt(text.text().indexOf("now")), plain);
}

TEST_F(StyleMarkup, WhatIsNotATagOfTheGroupStaysText) {
    struct Case {
        const char* markup;
        const char* shown;
    };
    // A tag counts only when its name is in the group, it is written without extra characters and
    // it has a partner. In the crossed case the bold pair is taken out and the lone </link> stays.
    // An entity needs its semicolon, so "&lt" is left alone.
    const Case cases[] = {
        {"<b>x</b>", "<b>x</b>"},                            // not a style of the group
        {"a <bold>b", "a <bold>b"},                          // no closing partner
        {"a </bold> b", "a </bold> b"},                      // no opening partner
        {"<bold>a</link></bold>", "a</link>"},               // crossed tags
        {"1 &lt; 2 &amp;&amp; 3 &gt; 2", "1 < 2 && 3 > 2"},  // entities
        {"&nbsp;&lt", "&nbsp;&lt"},                          // not ours
        {"<bold >x</bold>", "<bold >x</bold>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markup);
        EXPECT_EQ(group.apply(c.markup).text(), c.shown);
    }
}

// Markup, placeholders and entities inside an argument are content: the "%2" within the first
// argument is not filled with "Wi-Fi", and its "&amp;" is not decoded.
TEST_F(StyleMarkup, ArgumentsShowAsTyped) {
    const auto text =
        group.apply("Signed in as <bold>%1</bold> on %2", {"<link>eve</link> %2 &amp;", "Wi-Fi"});
    EXPECT_EQ(text.text(), "Signed in as <link>eve</link> %2 &amp; on Wi-Fi");
    // The base colour and not blue shows that the <link> from the argument styled nothing.
    EXPECT_EQ(text.attributesAt(text.text().indexOf("eve")).foregroundColor, Palette::white60());
    // The tags around %1 belong to the template, so they do style whatever the argument puts
    // there.
    EXPECT_EQ(text.attributesAt(text.text().indexOf("eve")).font, font(FontFace::textBold, 14));
}

TEST(TextTemplate, FillsEveryPlaceholderInOnePass) {
    struct Case {
        const char* name;
        QString templateText;
        QStringList arguments;
        QString expected;
    };
    // The number is read with two digits if that many arguments exist: with ten arguments "%10" is
    // the tenth, while with one argument "%12" is "%1" followed by a 2. Inserted text is not
    // scanned again, so an argument "%2" stays as it is.
    const Case cases[] = {
        {"in order", "%1 connected to %2", {"Eve", "Frankfurt"}, "Eve connected to Frankfurt"},
        {"argument that looks like a placeholder", "%1 and %2", {"%2", "b"}, "%2 and b"},
        {"repeated and reordered", "%2-%1-%2", {"a", "b"}, "b-a-b"},
        {"missing argument stays", "%1 %3", {"a"}, "a %3"},
        {"percent without a number", "100% of %1", {"x"}, "100% of x"},
        {"%0 is no placeholder", "%0%1", {"x"}, "%0x"},
        {"two digits when that names an argument",
         "%10|%1",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"},
         "ten|1"},
        {"one digit otherwise", "%12", {"x"}, "x2"},
        {"trailing percent", "%1%", {"x"}, "x%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fillArguments(c.templateText, c.arguments), c.expected);
    }
    // The third parameter transforms each argument but not the template: the <bold> tags survive,
    // while the brackets and ampersand of the argument become entities that a later markup pass
    // shows as typed.
    EXPECT_EQ(fillArguments("<bold>%1</bold>", {"<a&b>"}, escapeMarkup), "<bold>&lt;a&amp;b&gt;</bold>");
}

}  // namespace
}  // namespace orbis
