#pragma once

#include <Qt>

namespace orbis {

// Makes a checkbox row act as one large switch: a press on the description highlights the switch,
// a drag off both the description and the switch removes the highlight, and a release while
// highlighted flips the switch. A disabled switch ignores all of it.
class CheckboxPressTracker {
  public:
    void press(bool switchEnabled, bool inDescription);
    void drag(bool switchEnabled, bool inDescription, bool inSwitch);
    // True when the switch must flip (and the owner report the click). The highlight goes.
    bool release(bool switchEnabled);

    bool highlighted() const { return highlighted_; }

    // On becomes off; off or mixed becomes on.
    static Qt::CheckState toggled(Qt::CheckState state);

  private:
    bool highlighted_ = false;
};

}  // namespace orbis
