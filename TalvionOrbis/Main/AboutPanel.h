#pragma once

#include <QString>

#include "bundle/Bundle.h"

class QWidget;

namespace orbis {

// The standard about panel: the application's display name (the product's name), and its version
// with the build number, from the bundle's information.
class AboutPanel {
  public:
    // "Talvion Orbis" / "Version 1.2.0 (345)"; parts the bundle lacks are left out.
    static QString title(const platform::Bundle& bundle);
    static QString text(const platform::Bundle& bundle);
    // Brings the application forward and shows the panel, window-modal on `parent`.
    static void show(QWidget* parent, const platform::Bundle& bundle = platform::Bundle::main());
};

}  // namespace orbis
