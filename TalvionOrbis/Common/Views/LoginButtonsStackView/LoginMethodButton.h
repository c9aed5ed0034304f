#pragma once

#include <optional>

#include <QColor>
#include <QImage>
#include <QPushButton>

#include "Common/Views/AttributedText.h"

namespace orbis {

class AttributedLabel;
class ImageLayerView;

// The wide button of one sign-in method: an optional background image stretched over 222 × 28, an
// optional 16 × 16 icon at (8, 6), an optional 18 × 18 arrow 5 points from the top and the right
// edge, and the title over them. A title that is not centred starts 33 points in (after the
// icon). A centred title stays clear of the icon and the arrow; a title that needs more than one
// line there (a larger system font, a longer translation) makes the button taller, its icon and
// arrow centred on its height. Missing images are left out; the button still works.
class LoginMethodButton : public QPushButton {
  public:
    enum class ArrowStyle { dark, light, none };

    static constexpr int kBackgroundWidth = 222;
    static constexpr int kHeight = 28;
    static constexpr double kTitleIndent = 33;

    explicit LoginMethodButton(QWidget* parent = nullptr);

    // The pieces in this order: background, icon, arrow, then colour, alignment and title.
    void configure(std::optional<QImage> backgroundImage, std::optional<QImage> icon, const QString& title,
                   const QColor& titleColor, TextAlignment titleAlignment, ArrowStyle arrowStyle);

    void addBackground(std::optional<QImage> image);
    void addIcon(std::optional<QImage> image);
    void addArrow(ArrowStyle style);

    // Setting the title draws it again with the current colour and alignment.
    void setTitle(const QString& title);
    QString title() const { return title_; }
    void updateTitle();
    const AttributedText& attributedTitle() const;

    QColor titleColor;
    TextAlignment titleAlignment = TextAlignment::left;
    // The position among the buttons of its stack.
    int tag = 0;

    ImageLayerView* backgroundView() const { return background_; }
    ImageLayerView* iconView() const { return icon_; }
    ImageLayerView* arrowView() const { return arrow_; }

    QSize sizeHint() const override { return {kBackgroundWidth, heightForWidth(kBackgroundWidth)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void layoutPieces();
    // Where the title goes across a button of `width`: clear of the icon and the arrow when
    // centred.
    std::pair<int, int> titleSpan(int width) const;

    QString title_;
    AttributedLabel* titleLabel_;
    ImageLayerView* background_ = nullptr;
    ImageLayerView* icon_ = nullptr;
    ImageLayerView* arrow_ = nullptr;
};

}  // namespace orbis
