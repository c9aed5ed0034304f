#pragma once

#include <functional>
#include <string>

namespace orbis {

// The content of a two-factor confirmation: a headline and the text under it.
struct TwoFactorAlertHeadlines {
    std::string title;
    std::string subtitle;
};

// A button of a two-factor confirmation: its title and what a press runs (nothing when empty).
struct TwoFactorAlertAction {
    std::string title;
    std::function<void()> handler;
};

}  // namespace orbis
