#include "Common/Views/TextInput/TextInputAppearance.h"

#include "Common/Views/Palette.h"

namespace orbis {

BorderLook TextInputAppearance::border(InputState state, bool focused) {
    static const QColor focusBlue(42, 133, 255);
    if (state == InputState::invalid) return {1.0, Palette::red()};
    if (focused) return {1.0, focusBlue};
    return {0.5, Palette::black20()};
}

int TextInputAppearance::trailingInset(bool showsButton) {
    return showsButton ? kTrailingInsetWithButton : kTrailingInset;
}

const QColor& TextInputAppearance::background() {
    return Palette::inputBackground();
}

const QColor& TextInputAppearance::placeholderColor() {
    return Palette::white30();
}

}  // namespace orbis
