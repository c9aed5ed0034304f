#pragma once

#include <QString>
#include <QWidget>

#include "Common/Views/AttributedLabel.h"

namespace orbis {

// The centred title and subtitle block of the two-factor screens: the title white, "SF Pro Text
// Semibold" 17; the subtitle in white at 0.6, "SF Pro Text Regular" 13; both centred and word-wrapped.
// The texts are shown as they stand.
class CenteredHeadlinesView : public QWidget {
  public:
    static constexpr int kSpacing = 8;

    explicit CenteredHeadlinesView(QWidget* parent = nullptr);

    void configure(const QString& title, const QString& subtitle);

    AttributedLabel* titleLabel() const { return titleLabel_; }
    AttributedLabel* subtitleLabel() const { return subtitleLabel_; }

  private:
    AttributedLabel* titleLabel_;
    AttributedLabel* subtitleLabel_;
};

}  // namespace orbis
