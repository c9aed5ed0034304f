#pragma once

// Stand-ins for the screens that are not the onboarding window's own: a widget that counts the
// window's calls, and a data source that answers with one for the screens it is given.

#include <functional>
#include <set>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include "Onboarding/NavigationWindow.h"

namespace orbis::testing {

class FakeScreen : public QWidget, public NavigationController {
  public:
    explicit FakeScreen(Screen::Case kind, int ownHeight = 200) : kind(kind), ownHeight(ownHeight) {}
    void resetState() override { ++resets; }
    void closeRequested() override { ++closeRequests; }
    QSize sizeHint() const override { return {300, ownHeight}; }

    Screen::Case kind;
    int ownHeight;
    int resets = 0;
    int closeRequests = 0;
};

// Answers for every screen but those in `ignored` (the real screens of the coordinator).
class FakeScreens : public NavigationWindowDataSource {
  public:
    explicit FakeScreens(std::set<Screen::Case> ignored = {Screen::Case::chooseLogin})
        : ignored(std::move(ignored)) {}
    QWidget* viewController(const Screen& screen) override {
        asked.push_back(screen.kind());
        if (ignored.count(screen.kind())) return nullptr;
        auto* view = new FakeScreen(screen.kind());
        made.push_back(view);
        return view;
    }
    std::set<Screen::Case> ignored;
    std::vector<Screen::Case> asked;
    std::vector<QWidget*> made;
};

class RecordingWindowDelegate : public NavigationWindowDelegate {
  public:
    explicit RecordingWindowDelegate(std::vector<std::pair<int, bool>>* log = nullptr, int id = 0)
        : log(log), id(id) {}
    void navigationWindowDidClose(bool isButtonAction) override {
        closes.push_back(isButtonAction);
        if (log) log->push_back({id, isButtonAction});
    }
    std::vector<bool> closes;
    std::vector<std::pair<int, bool>>* log;
    int id;
};

inline void deletePostponed() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

inline std::vector<Screen::Case> kinds(const std::vector<ScreenController>& stack) {
    std::vector<Screen::Case> result;
    for (const auto& entry : stack) result.push_back(entry.screen.kind());
    return result;
}

}  // namespace orbis::testing
