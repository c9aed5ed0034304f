#pragma once

#include <memory>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Common/Views/TextInput/CodeInput/CodeInputModel.h"
#include "Common/Views/Tooltip/TooltipView.h"
#include "time/Scheduler.h"

namespace orbis {

class CodeInputDelegate;
class CodeTextField;

// A row of `lenght` square one-character boxes, 8 apart, in which the member types or pastes a
// one-time code: N boxes of height H make the input N × H + (N − 1) × 8 wide. What an edit,
// Backspace, Return or an arrow does is decided by its CodeInputModel; the input applies the
// decision (the boxes' texts, then the focus moves and delegate calls in order). It owns the tooltip
// that screens show under it. While input is disabled the input and its boxes take no mouse events:
// clicks go to whatever lies below.
class CodeInput : public QWidget {
  public:
    using Format = CodeInputFormat;
    static constexpr int kSpacing = 8;
    static constexpr int kDefaultHeight = 32;

    CodeInput(int lenght, Format format, QWidget* parent = nullptr,
              platform::Scheduler& scheduler = platform::Scheduler::system());
    ~CodeInput() override;

    int lenght() const { return model_.lenght(); }
    Format format() const { return model_.format(); }

    // Held weakly.
    void setDelegate(CodeInputDelegate* delegate);
    CodeInputDelegate* delegate() const;

    bool isAutoreturnEnabled() const { return model_.isAutoreturnEnabled; }
    void setAutoreturnEnabled(bool enabled) { model_.isAutoreturnEnabled = enabled; }
    bool isUppercased() const { return model_.isUppercased; }
    void setUppercased(bool uppercased) { model_.isUppercased = uppercased; }
    // Whether the input takes the mouse (true at first). The keyboard is not affected.
    bool isInputEnabled() const { return isInputEnabled_; }
    void setInputEnabled(bool enabled);

    const std::vector<CodeTextField*>& textFields() const { return textFields_; }
    // None only once a container it was shown in has destroyed it.
    TooltipView* tooltip() const { return tooltip_; }

    // The boxes' texts joined.
    QString code() const;
    // True when one of the boxes has the keyboard focus of its window.
    bool hasFocus() const;
    // The first empty box takes the focus, or the last box when all are filled; nothing without boxes.
    void focus();
    // Empties every box; the focus stays where it is and nothing is reported.
    void clear();

    // The decisions, as the boxes ask for them.
    bool shouldChangeCharacters(CodeTextField& box, const QString& replacement);
    void handleBackspace(int index);

    QSize sizeHint() const override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QStringList texts() const;
    void apply(const CodeInputDecision& decision);
    int focusedIndex() const;
    void layoutBoxes();

    CodeInputModel model_;
    std::weak_ptr<CodeInputDelegate*> delegate_;
    bool isInputEnabled_ = true;
    std::vector<CodeTextField*> textFields_;
    QPointer<TooltipView> tooltip_;
};

}  // namespace orbis
