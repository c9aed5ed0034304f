#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QTextDocument>
#include <QWidget>

#include "Common/Views/AttributedText.h"

namespace orbis {

// A label that draws an attributed text as it stands (no markup is read from it), wrapping to its
// width by the text's line-break mode. Its height follows its width.
class AttributedLabel : public QWidget {
  public:
    explicit AttributedLabel(QWidget* parent = nullptr);

    void setAttributedText(const AttributedText& text);
    const AttributedText& attributedText() const { return text_; }
    // The text as shown, for tests and accessibility.
    QString plainText() const { return document_.toPlainText(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void relayout();
    // Forgets the sizes worked out for the text and font in force.
    void forgetSizes();

    AttributedText text_;
    mutable QTextDocument document_;
    // Laying the text out is what a size costs, and layouts ask for the same sizes many times over:
    // each is worked out once for a text and font.
    mutable std::optional<QSize> sizeHint_;
    mutable std::optional<std::pair<int, int>> heightForWidth_;  // a width and its height
};

}  // namespace orbis
