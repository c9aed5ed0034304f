/*
 * Puts the edits a line edit would make on its own to a callback first. The event handlers sort
 * key presses, input-method commits, middle clicks and drops, pass the replacement text to
 * replaceWith, and let the Qt base class act only on a true answer; the context menu's actions
 * take the same path. Beside that, the box moves its caret by a delayed timer after gaining focus,
 * paints its own rounded background, and registers an accessible interface of its own.
 */
#include "Common/Views/TextInput/CodeInput/CodeTextField.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>

#include "Common/Views/Palette.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {

namespace {

constexpr int kDefaultSide = 32;

// Whether the line edit would insert the key's text: the rule Qt's own editors apply.
bool insertsText(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty()) return false;
    const QChar first = text.front();
    // Formatting characters such as the zero-width joiner are not printable and may be typed with
    // Ctrl+Shift, so they are let through before both tests below.
    if (first.category() == QChar::Other_Format) return true;
    // The keypad flag is dropped so that Ctrl with a keypad key still equals plain Ctrl. Ctrl+Alt
    // is not excluded, because AltGr arrives that way on Windows.
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) return false;
    if (first.isPrint() || first.category() == QChar::Other_PrivateUse) return true;
    // A character beyond the first 65,536 code points arrives as two units, and the first alone
    // does not count as printable.
    return first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate();
}

// Backspace needs no entry here: keyPressEvent takes that key earlier, since it also has a
// callback of its own.
bool isDeletion(const QKeyEvent& event) {
    for (const auto key : {QKeySequence::Delete, QKeySequence::Cut, QKeySequence::DeleteEndOfWord,
                           QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfLine,
                           QKeySequence::DeleteCompleteLine}) {
        if (event.matches(key)) return true;
    }
    return false;
}

QString clipboardText(QClipboard::Mode mode) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text(mode) : QString();
}

// What assistive technology sees of a box: an editable text whose value is the box's character,
// without the line edit's editable-text interface, whose edits would set the text around the
// decision. Assistive input arrives as key events and input-method commits instead.
class CodeFieldAccessible : public QAccessibleWidget {
  public:
    explicit CodeFieldAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::EditableText) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return static_cast<const QLineEdit*>(widget())->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State result = QAccessibleWidget::state();
        result.editable = true;
        return result;
    }
};

// The class name is ignored and the type tested by a cast, because without Q_OBJECT a box reports
// the name of its Qt base class. A null result leaves other objects to other factories.
QAccessibleInterface* codeFieldAccessible(const QString&, QObject* object) {
    if (auto* field = dynamic_cast<CodeTextField*>(object)) return new CodeFieldAccessible(field);
    return nullptr;
}

void installAccessibleFactory() {
    // The static initialiser runs on the first call only, so further boxes do not register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(codeFieldAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

// self_ is a shared slot holding this pointer. Timer callbacks keep a weak reference to it, which
// expires when the box is destroyed.
CodeTextField::CodeTextField(int tag, QWidget* parent, platform::Scheduler& scheduler)
    : TextField(parent), tag_(tag), scheduler_(scheduler), self_(std::make_shared<CodeTextField*>(this)) {
    installAccessibleFactory();
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(false);
    setDragEnabled(false);
    QPalette colours = palette();
    // TextField's constructor has already set an opaque background; clearing it in all three
    // groups lets the fill from paintEvent show behind the text, also when the box is inactive or
    // disabled.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Qt::transparent);
        colours.setColor(group, QPalette::Window, Qt::transparent);
    }
    setPalette(colours);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

CodeTextField::~CodeTextField() {
    if (caretTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(caretTimer_);
}

QSize CodeTextField::sizeHint() const {
    return {kDefaultSide, kDefaultSide};
}

QSize CodeTextField::minimumSizeHint() const {
    return {0, 0};
}

// With no callback set the answer is true, so a box on its own edits like a plain line edit.
bool CodeTextField::replaceWith(const QString& replacement) {
    return !onShouldChange || onShouldChange(replacement);
}

bool CodeTextField::deletionAccepted() {
    return replaceWith(QString());
}

void CodeTextField::focusInEvent(QFocusEvent* event) {
    TextField::focusInEvent(event);
    // Dropping the pending timer first keeps at most one caret move outstanding when focus returns
    // within the delay.
    if (caretTimer_ != platform::Scheduler::kNoTimer) scheduler_.cancel(caretTimer_);
    std::weak_ptr<CodeTextField*> weak = self_;
    caretTimer_ = scheduler_.after(kCaretDelay, platform::DispatchQueue::main(), [weak] {
        const auto self = weak.lock();
        if (!self) return;
        CodeTextField* field = *self;
        // The timer has fired, so its id is cleared; otherwise the next focus or the destructor
        // would cancel a finished timer.
        field->caretTimer_ = platform::Scheduler::kNoTimer;
        field->setCursorPosition(static_cast<int>(field->text().size()));
    });
}

// The order of the tests matters: commands, undo, paste and deletions are taken out before
// insertsText looks at what remains. Keys passed on go straight to QLineEdit, not to TextField, so
// Return in a box calls onCommand and not onSubmit.
void CodeTextField::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        if (onCommand) onCommand(Command::insertNewline);
        return;
    }
    if (event->matches(QKeySequence::MoveToPreviousChar) || event->matches(QKeySequence::MoveToNextChar)) {
        const auto command =
            event->matches(QKeySequence::MoveToPreviousChar) ? Command::moveLeft : Command::moveRight;
        // If the callback is unset or declines, the caret moves inside the box as in any line
        // edit.
        if (onCommand && onCommand(command)) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    // The line edit's undo would bring back earlier text without asking onShouldChange, so both
    // keys are swallowed.
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        // The clipboard is read once, so the text that was decided on is the text inserted.
        const QString text = clipboardText(QClipboard::Clipboard);
        if (replaceWith(text)) insert(text);
        return;
    }
    if (key == Qt::Key_Backspace) {
        // The callback runs while the box still holds its text. CodeInputModel::handleBackspace
        // chooses the box to clear by whether this one is empty, and after the deletion a filled
        // box would look empty.
        if (onBackspace) onBackspace();
        if (deletionAccepted()) QLineEdit::keyPressEvent(event);
        // Accepted even when refused, because an ignored key event would travel on to the parent
        // widget.
        event->accept();
        return;
    }
    if (isDeletion(*event)) {
        if (deletionAccepted()) QLineEdit::keyPressEvent(event);
        event->accept();
        return;
    }
    if (insertsText(*event)) {
        event->accept();
        if (replaceWith(event->text())) QLineEdit::keyPressEvent(event);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void CodeTextField::inputMethodEvent(QInputMethodEvent* event) {
    // An empty commit with a replacement length still removes text, so it goes on to the decision
    // below, as an empty replacement.
    if (event->commitString().isEmpty() && event->replacementLength() == 0) {
        TextField::inputMethodEvent(event);  // composing only: the text does not change
        return;
    }
    if (replaceWith(event->commitString())) {
        TextField::inputMethodEvent(event);
        return;
    }
    // Refused: the composition ends without inserting anything.
    QInputMethodEvent cleared;
    TextField::inputMethodEvent(&cleared);
    event->accept();
}

void CodeTextField::mouseReleaseEvent(QMouseEvent* event) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // supportsSelection is true where the system has a primary selection, as on X11; elsewhere a
    // middle click pastes nothing and goes to the base class.
    if (event->button() == Qt::MiddleButton && clipboard && clipboard->supportsSelection() && !isReadOnly()) {
        if (replaceWith(clipboard->text(QClipboard::Selection))) {
            TextField::mouseReleaseEvent(event);
        } else {
            event->accept();
        }
        return;
    }
    TextField::mouseReleaseEvent(event);
}

void CodeTextField::dropEvent(QDropEvent* event) {
    const QMimeData* data = event->mimeData();
    // replaceWith stands last so that it is asked only about drops that carry text onto an
    // editable box; a true answer falls through to the base class, which inserts the text.
    if (data && data->hasText() && !isReadOnly() && !replaceWith(data->text())) {
        // Taken as a copy, so a move never removes the text from where it came from.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    TextField::dropEvent(event);
}

QMenu* CodeTextField::createContextMenu() {
    // Built here rather than taken from the line edit, whose actions cannot be told apart by name
    // and would insert and undo around the decision.
    auto* menu = new QMenu(this);
    auto add = [&](const char* name, const QString& title, QKeySequence::StandardKey key, bool enabled,
                   std::function<void()> run) {
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        // Qt menus show what follows a tab in the shortcut column. The shortcut is text only and
        // not set on the action, so the key itself still arrives in keyPressEvent.
        QAction* action = menu->addAction(shortcut.isEmpty() ? title : title + QLatin1Char('\t') + shortcut);
        action->setObjectName(QLatin1String(name));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, this, std::move(run));
    };
    // The enabled states are fixed when the menu is built, while paste reads the clipboard again
    // when it is chosen.
    const bool editable = !isReadOnly();
    const bool selection = hasSelectedText();
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const bool clipboardHasText = clipboard && !clipboard->text(QClipboard::Clipboard).isEmpty();
    add("edit-cut", QLineEdit::tr("Cu&t"), QKeySequence::Cut, editable && selection, [this] {
        if (deletionAccepted()) cut();
    });
    add("edit-copy", QLineEdit::tr("&Copy"), QKeySequence::Copy, selection, [this] { copy(); });
    add("edit-paste", QLineEdit::tr("&Paste"), QKeySequence::Paste, editable && clipboardHasText, [this] {
        const QString text = clipboardText(QClipboard::Clipboard);
        if (replaceWith(text)) insert(text);
    });
    add("edit-delete", QLineEdit::tr("Delete"), QKeySequence::UnknownKey, editable && selection, [this] {
        if (deletionAccepted()) del();
    });
    menu->addSeparator();
    add("select-all", QLineEdit::tr("Select All"), QKeySequence::SelectAll, !text().isEmpty(), [this] { selectAll(); });
    return menu;
}

void CodeTextField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu();
    // popup returns at once, so the menu must delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void CodeTextField::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before the base class opens its own, as a widget can
        // have only one active painter at a time. The fill comes first so that the text lands on
        // top.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(path, Palette::inputBackground());
    }
    TextField::paintEvent(event);
}

}  // namespace orbis
