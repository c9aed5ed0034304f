/*
 * Styles a line edit for the inputs and turns its focus and Return events into callbacks. The
 * editing_ flag links the two focus handlers: the first gain of focus sets it and a real loss
 * clears it, so each session reports one start and one end. Styling happens once in the
 * constructor, before a derived class's constructor body runs and can override it.
 */
#include "Common/Views/TextInput/TextField.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPalette>

#include "Common/Views/FontFace.h"
#include "Common/Views/TextInput/TextInputAppearance.h"

namespace orbis {

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
    setup();
}

void TextField::setup() {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAutoFillBackground(true);
    setDragEnabled(false);
    // If the face cannot be loaded the line edit keeps its default font.
    if (const auto face = orbis::font(FontFace::textRegular, TextInputAppearance::kFontSize)) setFont(*face);
    QPalette colours = palette();
    // Setting all three groups keeps the colours the same when the window is inactive or the field
    // disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, TextInputAppearance::background());
        colours.setColor(group, QPalette::Window, TextInputAppearance::background());
        colours.setColor(group, QPalette::Text, Qt::white);
        colours.setColor(group, QPalette::PlaceholderText, TextInputAppearance::placeholderColor());
    }
    setPalette(colours);
    setTextMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
}

void TextField::setPlaceholder(const QString& text) {
    // Without a label of its own the field is named by its placeholder, unless named otherwise.
    if (accessibleName().isEmpty() || accessibleName() == placeholder_) setAccessibleName(text);
    // Stored only after the comparison above, which needs the old value. If the placeholder goes
    // from "Email" to "Phone", an accessible name of "Email" follows to "Phone", while a name of
    // "Login" stays.
    placeholder_ = text;
    if (text.isEmpty()) {
        attributedPlaceholder_.reset();
        setPlaceholderText(QString());
        return;
    }
    attributedPlaceholder_ = attributed(text, TextInputAppearance::placeholderColor(),
                                        orbis::font(FontFace::textRegular, TextInputAppearance::kFontSize),
                                        TextAlignment::left, std::nullopt, LineBreakMode::byWordWrapping);
    // The line edit draws its placeholder with the palette's placeholder colour in its own font,
    // which are the attributed placeholder's.
    setPlaceholderText(text);
}

void TextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    // Focus coming back from a popup finds the flag still set, so no second session begins.
    if (editing_) return;
    editing_ = true;
    if (onFocus) onFocus();
}

void TextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A popup such as the context menu takes focus only for a while; leaving editing_ set here is
    // what lets focusInEvent recognise the return.
    if (event->reason() == Qt::PopupFocusReason || !editing_) return;
    // Cleared before the callback, so isEditing already answers false inside it.
    editing_ = false;
    if (onEndEditing) onEndEditing();
}

// Return stops here and never reaches QLineEdit, so its returnPressed signal is not emitted for
// these keys.
void TextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        if (onSubmit) onSubmit();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

}  // namespace orbis
