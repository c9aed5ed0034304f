/*
 * Lays out a row of one-character boxes and passes their edits, Backspace and commands to a model,
 * which answers with a decision. apply() carries that out: first the texts of the boxes, then the
 * focus moves and delegate calls in the order given. The boxes call back through hooks that
 * capture this input, so the destructor clears them before the boxes are deleted. The delegate
 * sits behind a weak reference and is looked up anew for each call.
 */
#include "Common/Views/TextInput/CodeInput/CodeInput.h"

#include <QMouseEvent>

#include "Common/Views/TextInput/CodeInput/CodeInputDelegate.h"
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"
#include "Shared/Localization.h"

namespace orbis {

CodeInput::CodeInput(int lenght, Format format, QWidget* parent, platform::Scheduler& scheduler)
    : QWidget(parent), model_(lenght, format), tooltip_(new TooltipView(scheduler)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    for (int i = 0; i < model_.lenght(); ++i) {
        auto* box = new CodeTextField(i, this, scheduler);
        box->setAccessibleName(
            QString::fromStdString(localized("code_box_format")).arg(i + 1).arg(model_.lenght()));
        box->onShouldChange = [this, box](const QString& replacement) {
            return shouldChangeCharacters(*box, replacement);
        };
        box->onBackspace = [this, i] { handleBackspace(i); };
        // The result is the reverse of editorProceeds: true means the command was dealt with here,
        // false leaves it to the box.
        box->onCommand = [this](CodeTextField::Command command) {
            switch (command) {
                case CodeTextField::Command::insertNewline:
                    apply(model_.insertNewline(texts()));
                    return true;
                case CodeTextField::Command::moveLeft: {
                    const auto decision = model_.moveLeft(texts(), focusedIndex());
                    apply(decision);
                    return !decision.editorProceeds;
                }
                case CodeTextField::Command::moveRight: {
                    const auto decision = model_.moveRight(texts(), focusedIndex());
                    apply(decision);
                    return !decision.editorProceeds;
                }
            }
            return false;
        };
        box->onFocus = [this] {
            if (auto* d = delegate()) d->codeInputDidBeginEditing(*this);
        };
        box->onEndEditing = [this] {
            if (auto* d = delegate()) d->codeInputDidEndEditing(*this);
        };
        // Only deletions the box applies itself change its text as an edit (every character is set
        // by the input): the code changed all the same.
        QObject::connect(box, &QLineEdit::textEdited, this, [this] {
            if (auto* d = delegate()) d->codeInputDidChange(*this);
        });
        textFields_.push_back(box);
    }
    // Qt holds back the resize event of a widget not yet shown, so the boxes are placed by a
    // direct call as well.
    resize(sizeHint());
    layoutBoxes();
}

CodeInput::~CodeInput() {
    // The boxes may report their focus loss while the widgets go; nothing reaches this input then.
    for (auto* box : textFields_) {
        // The boxes are children, deleted by the QWidget destructor after this class's own members
        // are gone; a hook still set could then reach a half-destroyed input.
        box->onShouldChange = nullptr;
        box->onBackspace = nullptr;
        box->onCommand = nullptr;
        box->onFocus = nullptr;
        box->onEndEditing = nullptr;
        QObject::disconnect(box, nullptr, this, nullptr);
    }
    // The tooltip is created without a parent, so it is deleted here. If a container already
    // destroyed it, the QPointer is null and the delete does nothing.
    delete tooltip_.data();
}

void CodeInput::setDelegate(CodeInputDelegate* delegate) {
    // The weak reference expires with the delegate, after which delegate() returns null. Passing
    // null clears it at once.
    delegate_ = delegate ? delegate->weakReference() : std::weak_ptr<CodeInputDelegate*>();
}

CodeInputDelegate* CodeInput::delegate() const {
    const auto slot = delegate_.lock();
    return slot ? *slot : nullptr;
}

void CodeInput::setInputEnabled(bool enabled) {
    isInputEnabled_ = enabled;
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    for (auto* box : textFields_) box->setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

QStringList CodeInput::texts() const {
    QStringList result;
    result.reserve(static_cast<qsizetype>(textFields_.size()));
    for (const auto* box : textFields_) result.append(box->text());
    return result;
}

QString CodeInput::code() const {
    return texts().join(QString());
}

// Hides the non-virtual QWidget::hasFocus(): a call through a QWidget pointer asks about the row
// itself, not its boxes.
bool CodeInput::hasFocus() const {
    return focusedIndex() >= 0;
}

// Gives −1 when no box has the focus; the arrow commands pass that on to the model as it is.
int CodeInput::focusedIndex() const {
    for (std::size_t i = 0; i < textFields_.size(); ++i) {
        if (textFields_[i]->hasFocus()) return static_cast<int>(i);
    }
    return -1;
}

void CodeInput::focus() {
    for (auto* box : textFields_) {
        if (box->text().isEmpty()) {
            box->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    if (!textFields_.empty()) textFields_.back()->setFocus(Qt::OtherFocusReason);
}

void CodeInput::clear() {
    for (auto* box : textFields_) box->clear();
}

// The decision is carried out in full, delegate calls included, before the box learns whether to
// go on with its own edit.
bool CodeInput::shouldChangeCharacters(CodeTextField& box, const QString& replacement) {
    const auto decision = model_.shouldChangeCharacters(texts(), box.tag(), replacement);
    apply(decision);
    return decision.editorProceeds;
}

void CodeInput::handleBackspace(int index) {
    apply(model_.handleBackspace(texts(), index));
}

void CodeInput::apply(const CodeInputDecision& decision) {
    // Stops at the shorter list, so boxes without a text in the decision keep theirs.
    for (std::size_t i = 0; i < textFields_.size() && i < static_cast<std::size_t>(decision.texts.size()); ++i) {
        const QString& text = decision.texts[static_cast<qsizetype>(i)];
        // setText() emits no textEdited, so this reports no change by itself. Equal texts are
        // skipped because setting one would still move the cursor to the end and drop the
        // selection.
        if (textFields_[i]->text() != text) textFields_[i]->setText(text);
    }
    // A delegate call may take the input away; the steps after it then do nothing.
    const QPointer<CodeInput> alive(this);
    for (const auto& step : decision.steps) {
        if (!alive) return;
        using Kind = CodeInputStep::Kind;
        // Focus moves need no delegate, so they come before the lookup and happen without one.
        if (step.kind == Kind::focus) {
            if (step.box >= 0 && static_cast<std::size_t>(step.box) < textFields_.size())
                textFields_[static_cast<std::size_t>(step.box)]->setFocus(Qt::OtherFocusReason);
            continue;
        }
        // Fetched for each step, since an earlier call may have destroyed the delegate.
        auto* d = delegate();
        if (!d) continue;
        switch (step.kind) {
            case Kind::didChange:
                d->codeInputDidChange(*this);
                break;
            case Kind::didSubmit:
                d->codeInputDidSubmit(*this);
                break;
            case Kind::didRejectInput:
                d->codeInputDidRejectInput(*this);
                break;
            case Kind::focus:
                break;
        }
    }
}

QSize CodeInput::sizeHint() const {
    const int count = model_.lenght();
    // Without boxes the formula below would give a width of −8.
    if (count == 0) return {0, kDefaultHeight};
    // Six boxes give 6 × 32 + 5 × 8 = 232.
    return {count * kDefaultHeight + (count - 1) * kSpacing, kDefaultHeight};
}

void CodeInput::mousePressEvent(QMouseEvent* event) {
    // Accepted even when nothing follows, so a click in a gap between boxes does not travel on to
    // the parent.
    event->accept();
    if (isInputEnabled_) focus();
}

void CodeInput::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBoxes();
}

void CodeInput::layoutBoxes() {
    // The height alone sets the size of the boxes: at 40 high, the third box starts at 2 × (40 +
    // 8) = 96.
    const int side = height();
    for (std::size_t i = 0; i < textFields_.size(); ++i)
        textFields_[i]->setGeometry(static_cast<int>(i) * (side + kSpacing), 0, side, side);
}

}  // namespace orbis
