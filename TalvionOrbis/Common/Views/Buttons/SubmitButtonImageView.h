#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

namespace orbis {

// The holder of the submit button's image.
class SubmitButtonImageView : public QWidget {
  public:
    explicit SubmitButtonImageView(QWidget* parent = nullptr);

    void setImage(const QString& name);
    const QString& imageName() const { return name_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString name_;
    QImage image_;
};

}  // namespace orbis
