#pragma once

#include "Common/Views/TextInput/TextField.h"

namespace orbis {

// The masked field of password inputs: it echoes bullets, and its text never leaves it: no copy,
// no cut, no drag, no selection clipboard, nothing through input methods or accessibility (which
// report an empty value).
class SecureTextField : public TextField {
  public:
    explicit SecureTextField(QWidget* parent = nullptr);

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

}  // namespace orbis
