#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include <QDialog>
#include <QList>
#include <QString>

class QHBoxLayout;
class QLabel;
class QMessageBox;
class QPushButton;

namespace orbis {

enum class AlertStyle { warning, informational, critical };

class AlertDialog;

// A screen that adopts this receives the responses of its alerts that no button handler takes.
class AlertButtonActionHandler {
  public:
    virtual ~AlertButtonActionHandler() = default;
    virtual void handleAlert(AlertDialog& alert, int response) = 0;
};

struct AlertButton {
    QString title;
    std::function<void()> handler;  // may be empty: the button then only closes the alert
};

// A window-modal alert, transient for its parent window: an icon for its style, the message, the
// informative text (both shown as plain text) and a row of buttons, the first being the default.
// Button i ends it with the response kFirstButtonResponse + i; Escape or closing the window ends it
// with QDialog::Rejected.
class AlertDialog : public QDialog {
  public:
    static constexpr int kFirstButtonResponse = 1000;

    AlertDialog(QWidget* parent, const QString& message, const QString& information, AlertStyle style);

    QPushButton* addButton(const QString& title);
    // Shows the alert window-modal and returns its response once it has closed.
    int present() { return exec(); }
    const QList<QPushButton*>& buttons() const { return buttons_; }
    QString messageText() const;
    QString informativeText() const;
    AlertStyle alertStyle() const { return style_; }

  private:
    AlertStyle style_;
    QLabel* message_;
    QLabel* information_;
    QHBoxLayout* buttonRow_;
    QList<QPushButton*> buttons_;
};

// The index of the button that gave `response`, none when it came from no button.
std::optional<std::size_t> alertButtonIndex(int response, std::size_t buttonCount);

// Shows an alert over the window of `view` with one button per entry, in order. When it ends, the
// handler of the pressed button runs; any other response goes to `view` when it adopts
// AlertButtonActionHandler. With `view` gone, or its window not shown, nothing is shown and nothing
// runs (the result is null). The alert deletes itself once it has ended.
AlertDialog* showAlert(QWidget* view, const QString& message, const QString& information, AlertStyle style,
                       std::vector<AlertButton> buttons);

// Shows an error alert with a "close" button and, only when `addSecondButton` is set, a second
// button titled `secondButtonTitle` ("continue" when none is given). Every response goes to `view`
// when it adopts AlertButtonActionHandler.
AlertDialog* showErrorAlert(QWidget* view, const QString& message, const QString& information,
                            bool addSecondButton = false,
                            const std::optional<QString>& secondButtonTitle = std::nullopt,
                            AlertStyle style = AlertStyle::critical);

// Gives a message box's informative text a line of about 50 characters in its own font (no wider
// than the text, nor than half the screen), so that a short main text does not squeeze it into a
// narrow column of many lines; the box's height follows. Call it once the texts are set.
void fitMessageBoxToText(QMessageBox& box);

}  // namespace orbis
