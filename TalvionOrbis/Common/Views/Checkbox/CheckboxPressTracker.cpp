/*
 * Carries one flag from a press through the drags to the release, which hands it out once and
 * clears it.
 */
#include "Common/Views/Checkbox/CheckboxPressTracker.h"

namespace orbis {

void CheckboxPressTracker::press(bool switchEnabled, bool inDescription) {
    if (switchEnabled && inDescription) highlighted_ = true;
}

void CheckboxPressTracker::drag(bool switchEnabled, bool inDescription, bool inSwitch) {
    // Leaving is final: dragging back does not restore the highlight, only a new press does.
    if (switchEnabled && !inDescription && !inSwitch) highlighted_ = false;
}

bool CheckboxPressTracker::release(bool switchEnabled) {
    if (!switchEnabled) return false;
    const bool flip = highlighted_;
    highlighted_ = false;
    return flip;
}

Qt::CheckState CheckboxPressTracker::toggled(Qt::CheckState state) {
    return state == Qt::Checked ? Qt::Unchecked : Qt::Checked;
}

}  // namespace orbis
