#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include "Common/Views/Spinner.h"

namespace orbis {

// Shows a spinner in place of a control while a request runs: show(over:) hides the control and
// puts the 16 × 16 spinner, tinted with the colour given at construction, at the control's centre
// in its parent (following the control when it moves or resizes); hide() removes the spinner and
// brings the control back. Each show is paired with one hide. Main thread only.
class ProgressIndicator : public QObject {
  public:
    explicit ProgressIndicator(const QColor& color);
    ~ProgressIndicator() override;
    ProgressIndicator(const ProgressIndicator&) = delete;
    ProgressIndicator& operator=(const ProgressIndicator&) = delete;

    // `view` must have a parent widget; without one nothing is shown.
    void show(QWidget& view);
    void hide();

    // The spinner; none once a parent it was shown in has destroyed it (the next show makes another).
    Spinner* spinner() const { return spinner_; }
    QWidget* placeholder() const { return placeholder_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void makeSpinner();
    void centre();

    QColor color_;
    QPointer<Spinner> spinner_;
    QPointer<QWidget> placeholder_;
    QPointer<QWidget> superview_;
    bool retainedSize_ = false;
};

}  // namespace orbis
