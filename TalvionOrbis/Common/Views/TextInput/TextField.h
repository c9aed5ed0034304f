#pragma once

#include <functional>
#include <optional>

#include <QLineEdit>

#include "Common/Views/AttributedText.h"

namespace orbis {

// The styled single-line field of the inputs: "SF Pro Text Regular" 13 in white on the input
// background, no frame, a white caret, and a placeholder in white at 0.3. Return and Enter are
// reported through `onSubmit` and handled here, so they never reach the window (no default button
// fires, nothing is inserted). Text set by code is never reported as an edit.
class TextField : public QLineEdit {
  public:
    explicit TextField(QWidget* parent = nullptr);

    // Called when the field gains focus, once per editing session: a context menu that takes the
    // focus for a moment neither ends nor begins one.
    std::function<void()> onFocus;
    // Called when the field loses focus (the end of the session).
    std::function<void()> onEndEditing;
    std::function<void()> onSubmit;

    // Stores the placeholder text and installs its attributed form; an empty text removes it.
    void setPlaceholder(const QString& text);
    const QString& placeholder() const { return placeholder_; }
    const std::optional<AttributedText>& attributedPlaceholder() const { return attributedPlaceholder_; }

    // True between gaining focus and the end of editing.
    bool isEditing() const { return editing_; }

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void setup();

    QString placeholder_;
    std::optional<AttributedText> attributedPlaceholder_;
    bool editing_ = false;
};

}  // namespace orbis
