/*
 * Masks what is typed and narrows the ways the text can be read back out. Password echo hides it
 * on screen, while separate overrides deal with the copy and cut keys, dragging, the context menu,
 * input-method queries and the accessible value. Other events and queries continue to TextField,
 * so focus callbacks and onSubmit work as in the plain field.
 */
#include "Common/Views/TextInput/SecureTextField.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

namespace orbis {

namespace {

// What assistive technology sees of a secure field: an editable password text without a value and
// without a text interface.
class SecureFieldAccessible : public QAccessibleWidget {
  public:
    explicit SecureFieldAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::EditableText) {}

    // The value is reported empty; name, description and the other kinds still come from the
    // widget.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return {};
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State result = QAccessibleWidget::state();
        result.passwordEdit = true;
        result.editable = true;
        return result;
    }
};

// The cast decides, not the class name, which without Q_OBJECT is that of the Qt base class.
QAccessibleInterface* secureFieldAccessible(const QString&, QObject* object) {
    if (auto* field = dynamic_cast<SecureTextField*>(object)) return new SecureFieldAccessible(field);
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(secureFieldAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace

SecureTextField::SecureTextField(QWidget* parent) : TextField(parent) {
    installAccessibleFactory();
    setEchoMode(QLineEdit::Password);
    setDragEnabled(false);
    setInputMethodHints(inputMethodHints() | Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}

// The queries that would return typed text get an empty string. The rest, such as the cursor
// rectangle, are answered normally, so an input method can still place itself.
QVariant SecureTextField::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImSurroundingText:
        case Qt::ImCurrentSelection:
        case Qt::ImTextBeforeCursor:
        case Qt::ImTextAfterCursor:
            return QString();
        default:
            return TextField::inputMethodQuery(query);
    }
}

void SecureTextField::keyPressEvent(QKeyEvent* event) {
    // Matching the standard sequences covers every key binding the platform gives copy and cut,
    // not just one.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        event->accept();
        return;
    }
    TextField::keyPressEvent(event);
}

// setDragEnabled is public and may be called after construction, so dragging is switched off again
// before the line edit sees the press that could start it.
void SecureTextField::mousePressEvent(QMouseEvent* event) {
    // Dragging the selection out would carry the text.
    if (dragEnabled()) setDragEnabled(false);
    TextField::mousePressEvent(event);
}

void SecureTextField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        // Actions are picked by object name because their titles are translated; one with another
        // name keeps the state Qt gave it.
        if (name == QLatin1String("edit-copy") || name == QLatin1String("edit-cut")) action->setEnabled(false);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace orbis
