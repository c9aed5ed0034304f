#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Common/Views/TextInput/TextField.h"
#include "time/Scheduler.h"

class QMenu;

namespace orbis {

// One box of a code input: a centred character on a rounded input background. Every edit of the
// box reaches `onShouldChange` with its replacement text before anything happens, whatever its
// source: typing, input-method commits, paste by keyboard or context menu, the primary selection
// (middle click) and drops; deletions (Delete, Cut) come with an empty replacement. Only when it
// answers true does the box apply the edit itself; without it every edit applies. The box keeps no
// undo history of its own, nothing can be dragged out of it, and assistive technology reads its
// character but edits it only through key events and input methods. 0.025 s after it takes the focus
// (on the scheduler) the caret goes to the end of its text.
class CodeTextField : public TextField {
  public:
    static constexpr int kCornerRadius = 4;
    static constexpr std::chrono::milliseconds kCaretDelay{25};

    enum class Command { insertNewline, moveLeft, moveRight };

    explicit CodeTextField(int tag = 0, QWidget* parent = nullptr,
                           platform::Scheduler& scheduler = platform::Scheduler::system());
    ~CodeTextField() override;

    int tag() const { return tag_; }

    std::function<bool(const QString& replacement)> onShouldChange;
    // Backspace was pressed; the box's own deletion runs afterwards.
    std::function<void()> onBackspace;
    // Return, Enter, Left and Right; true when the command was handled (the box then does nothing
    // more with the key).
    std::function<bool(Command)> onCommand;

    // The context menu of the box: cut, copy, paste, delete and select all (no undo or redo), paste
    // and the deletions routed through `onShouldChange`. The caller owns it.
    QMenu* createContextMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // The replacement goes to the decision: true when the box applies it itself.
    bool replaceWith(const QString& replacement);
    bool deletionAccepted();

    int tag_;
    platform::Scheduler& scheduler_;
    platform::Scheduler::TimerId caretTimer_ = platform::Scheduler::kNoTimer;
    std::shared_ptr<CodeTextField*> self_;
};

}  // namespace orbis
