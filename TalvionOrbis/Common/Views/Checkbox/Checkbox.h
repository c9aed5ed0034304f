#pragma once

#include <functional>
#include <optional>

#include <QCheckBox>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"
#include "Common/Views/Checkbox/CheckboxPressTracker.h"

namespace orbis {

// A preferences row: a title column (100 wide, right-aligned), the 18 × 18 switch 16 points after
// it, and a description 4 points after the switch. A press on the description works the switch as
// if it were one large switch. `onClick` is called after every toggle the member makes.
class Checkbox : public QWidget {
  public:
    static constexpr int kTitleWidth = 100;
    static constexpr int kSwitchSpacing = 16;
    static constexpr int kSwitchSize = 18;
    static constexpr int kDescriptionSpacing = 4;

    explicit Checkbox(QWidget* parent = nullptr);

    // No title removes the title column: the switch moves to the leading edge.
    virtual void setTitle(const std::optional<QString>& title);
    virtual void setDescription(const std::optional<QString>& description);

    AttributedLabel* titleLabel() const { return titleLabel_; }
    QCheckBox* button() const { return button_; }
    AttributedLabel* descriptionLabel() const { return descriptionLabel_; }

    std::function<void(Checkbox&)> onClick;

    int tag() const;
    void setTag(int tag);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // The titles' column: kTitleWidth, grown with a larger system font (textScale).
    static int titleColumnWidth();

  protected:
    virtual void setup();
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void onButtonClick();
    // The switch has no text of its own: it is named by the title and the description beside it.
    void updateAccessibleName();
    void relayout();

    AttributedLabel* titleLabel_;
    QCheckBox* button_;
    AttributedLabel* descriptionLabel_;
    bool hasTitle_ = true;
    CheckboxPressTracker tracker_;
};

}  // namespace orbis
