#pragma once

#include <QWidget>

namespace orbis {

// A section header row: its title in white at 0.3.
class GatewayHeaderCellView : public QWidget {
  public:
    explicit GatewayHeaderCellView(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const { return title_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
};

}  // namespace orbis
