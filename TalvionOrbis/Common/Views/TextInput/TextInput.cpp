/*
 * Wraps a text field in a bordered frame and passes its events to a delegate. The field's
 * callbacks update the focus flag and the cached border first and then call the delegate, which is
 * held weakly and looked up anew for each event. paintEvent draws whatever border updateAppearance
 * stored last.
 */
#include "Common/Views/TextInput/TextInput.h"

#include <QHBoxLayout>

#include "Common/Views/TextInput/TextField.h"
#include "Common/Views/TextInput/TextInputDelegate.h"
#include "Common/Views/Tooltip/TooltipView.h"

namespace orbis {

TextInput::TextInput(bool showsButton, QWidget* parent, platform::Scheduler& scheduler)
    : TextInput(new TextField, showsButton, parent, scheduler) {}

// The field arrives without a parent and becomes a child when setupTextField adds it to the
// layout. The tooltip gets no parent here, and the destructor deletes it.
TextInput::TextInput(TextField* field, bool showsButton, QWidget* parent, platform::Scheduler& scheduler)
    : QWidget(parent), textField_(field), tooltip_(new TooltipView(scheduler)), showsButton_(showsButton) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Set before updateAppearance, which picks the border from this state.
    currentState_ = InputState::valid;
    updateAppearance();
    setupTextField();
}

TextInput::~TextInput() {
    // The field may report its focus loss while the widgets go; nothing reaches this input then.
    textField_->onFocus = nullptr;
    textField_->onEndEditing = nullptr;
    textField_->onSubmit = nullptr;
    QObject::disconnect(textField_, nullptr, this, nullptr);
    delete tooltip_.data();
}

void TextInput::setupTextField() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(TextInputAppearance::kLeadingInset, TextInputAppearance::kTopInset,
                               TextInputAppearance::trailingInset(showsButton_), TextInputAppearance::kBottomInset);
    layout->setSpacing(0);
    layout->addWidget(textField_);
    textField_->onFocus = [this] {
        isFocused_ = true;
        updateAppearance();
        if (auto* d = delegate()) d->textInputDidBeginEditing(*this);
    };
    textField_->onEndEditing = [this] {
        isFocused_ = false;
        updateAppearance();
        if (auto* d = delegate()) d->textInputDidEndEditing(*this);
    };
    textField_->onSubmit = [this] {
        if (auto* d = delegate()) d->textInputDidSubmit(*this);
    };
    // textEdited reports the user's edits and not setText, so text set by code does not reach
    // textInputDidChange.
    QObject::connect(textField_, &QLineEdit::textEdited, this, [this] {
        if (auto* d = delegate()) d->textInputDidChange(*this);
    });
}

void TextInput::setDelegate(TextInputDelegate* delegate) {
    delegate_ = delegate ? delegate->weakReference() : std::weak_ptr<TextInputDelegate*>();
}

// The pointer is not kept alive by this call, so callers use it at once and do not store it.
TextInputDelegate* TextInput::delegate() const {
    const auto slot = delegate_.lock();
    return slot ? *slot : nullptr;
}

// Must follow every change of state or focus, since painting uses the cached border; update only
// schedules the repaint.
void TextInput::updateAppearance() {
    border_ = TextInputAppearance::border(currentState_, isFocused_);
    update();
}

// Removes whitespace at both ends and keeps it inside, so " a b " becomes "a b". The delegate is
// not told, as this goes through setText.
void TextInput::trimWhitespace() {
    textField_->setText(textField_->text().trimmed());
}

// Adds the same insets that setupTextField gives the layout; the two must change together or the
// field is squeezed.
QSize TextInput::sizeHint() const {
    const QSize field = textField_->sizeHint();
    return {field.width() + TextInputAppearance::kLeadingInset + TextInputAppearance::trailingInset(showsButton_),
            field.height() + TextInputAppearance::kTopInset + TextInputAppearance::kBottomInset};
}

void TextInput::paintEvent(QPaintEvent*) {
    TextInputAppearance::paintFrame(*this, border_);
}

}  // namespace orbis
