#pragma once

#include <vector>

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "Common/Views/Tooltip/TooltipPresentation.h"

namespace orbis {

class ErrorMessageView;

// The pale-red error bubble with an arrow that screens show under an input. show() puts it into a
// container (the screen's root) with its top 4 points above the anchor's bottom edge and its
// leading edge on the anchor's, never wider than the anchor, so a long message wraps and the bubble
// grows downwards; it follows the anchor when the container lays out again. Where it would cover
// another control of the container there (the next input, a button), it stands above the anchor
// instead, its arrow pointing down and its bottom 4 points below the anchor's top edge. It fades
// in and out in 0.2 s on the scheduler's clock; a show during a dismissal waits for the dismissal
// to end. While shown its container is its parent, so a container that goes takes it along:
// owners hold it through a QPointer (as TextInput does).
class TooltipView : public QWidget {
  public:
    static constexpr int kArrowTip = 18;
    static constexpr int kArrowHalfWidth = 6;
    static constexpr int kArrowHeight = 6;
    static constexpr int kAnchorOverlap = 4;

    explicit TooltipView(platform::Scheduler& scheduler = platform::Scheduler::system(), QWidget* parent = nullptr);
    ~TooltipView() override;

    using QWidget::show;
    // `anchor` must lie inside `container`; otherwise nothing is shown. The message is plain text.
    void show(const QString& message, QWidget& container, QWidget& anchor);
    void dismiss();
    // A click anywhere on the screen: dismisses.
    void onScreenTap() { dismiss(); }

    bool dismissIsInProgress() const { return presentation_.dismissIsInProgress(); }
    double alpha() const { return presentation_.alpha(); }
    ErrorMessageView* errorMessageView() const { return errorMessageView_; }
    QWidget* anchor() const { return anchor_; }
    // Whether it stands above its anchor rather than under it.
    bool isAbove() const { return above_; }

    static const QColor& fillColor();
    static const QColor& strokeColor();

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void detach();
    void place();
    // Whether `frame` (in the container) covers a shown control of the container other than the
    // anchor and what lies in it.
    bool coversAnotherControl(const QRect& frame) const;
    void applyAlpha();

    TooltipPresentation presentation_;
    ErrorMessageView* errorMessageView_;
    QGraphicsOpacityEffect* opacity_;
    QVariantAnimation drawing_;
    QPointer<QWidget> container_;
    QPointer<QWidget> anchor_;
    std::vector<QPointer<QWidget>> watched_;
    bool above_ = false;
};

}  // namespace orbis
