#pragma once

#include <memory>

#include <QWidget>

#include "Onboarding/NavigationController.h"
#include "Onboarding/NavigationHistory.h"
#include "Onboarding/Screen.h"
#include "Shared/MulticastDelegate.h"

class QCloseEvent;

namespace orbis {

class NavigationControls;

// Builds the screens of the navigation window. A data source answers with a new widget for its own
// screens (the widget should implement NavigationController) and none for the others; the window
// takes the widget it uses.
class NavigationWindowDataSource {
  public:
    virtual ~NavigationWindowDataSource() = default;
    virtual QWidget* viewController(const Screen& screen) = 0;
};

// Told after the window closed; `isButtonAction` is true when the title-bar close button closed it.
class NavigationWindowDelegate {
  public:
    virtual ~NavigationWindowDelegate() = default;
    virtual void navigationWindowDidClose(bool isButtonAction) = 0;
};

// The one window in which the sign-in and two-factor screens appear, one at a time, with back and
// forward history like a browser. It asks its data sources for a screen's widget, shows it under a
// toolbar strip that holds the back/forward pair, sizes it (Screen::preferredWidth/Height) and
// brings itself to the front; the first screen shown in an empty window is centred (over the
// active window when there is one, else on the screen).
//
// Data sources and delegates are held weakly (coordinators live in std::shared_ptr); when several
// data sources answer, the earliest registered wins; delegates are told newest first.
//
// Closing hides the window and never deletes it. A close event that the window's own close() did
// not start is the title-bar close button: on the recovery codes it only tells the screen
// (closeRequested()), with no screen it does nothing, elsewhere the window closes and its
// delegates hear true. Screens that leave the history are deleted later (deleteLater). Main thread
// only.
class NavigationWindow : public QWidget {
  public:
    static constexpr int kToolbarHeight = 28;
    static constexpr const char* kTitle = "Talvion Orbis";

    explicit NavigationWindow(QWidget* parent = nullptr);
    ~NavigationWindow() override;
    NavigationWindow(const NavigationWindow&) = delete;
    NavigationWindow& operator=(const NavigationWindow&) = delete;

    MulticastDelegate<NavigationWindowDataSource> dataSources;
    MulticastDelegate<NavigationWindowDelegate> navigationDelegates;

    using QWidget::show;
    // Moves to `screen` (see NavigationHistory::show); its widget comes from the data sources.
    void show(const Screen& screen, bool clearingHistory = false);
    void goBack() { history_.goBack(); }
    void goForward() { history_.goForward(); }
    void popToLastLoginScreen() { history_.popToLastLoginScreen(); }
    // Forgets the history and removes the content.
    void reset() { history_.reset(); }

    // The title-bar close button.
    void closeButtonPressed();
    // Hides the window, then tells the delegates (newest first) whether the close button did it.
    void close();

    // Hides the window for good and deletes it on a later turn of the event loop; coordinators
    // that start meanwhile do not join it.
    void dispose();
    bool isDisposed() const { return disposed_; }
    // The navigation window already open that a starting coordinator joins, none when there is none.
    static NavigationWindow* openWindow();
    // The window a starting coordinator works in: the open one, else `current` (the coordinator's
    // earlier window), else a new one made by a new `Controller` kept in `controller`. `member`
    // joins it as a data source and navigation delegate. None only when no window could be made.
    template <typename Controller, typename Member>
    static NavigationWindow* join(NavigationWindow* current, std::unique_ptr<Controller>& controller,
                                  const std::shared_ptr<Member>& member) {
        NavigationWindow* window = openWindow();
        if (!window) window = current;
        if (!window) {
            controller = std::make_unique<Controller>();
            window = controller->window();
        }
        if (!window) return nullptr;
        window->dataSources.add(member);
        window->navigationDelegates.add(member);
        return window;
    }

    const NavigationHistory& history() const { return history_; }
    const std::optional<ScreenController>& currentScreen() const { return history_.currentScreen(); }
    // The widget shown, none without content.
    QWidget* contentView() const { return content_; }
    // Made when first asked for or first shown: the welcome screen, first at launch, shows none.
    NavigationControls& navigationControls() const;
    bool isNavigationEnabled() const { return history_.isNavigationEnabled(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
    // A screen whose texts change (an error shown) asks its layout again: the window follows.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // The window's height for the current screen: its preferred height, or more where its layout
    // needs more (a larger system font, a longer text).
    void fitContent();
    QWidget* askDataSources(const Screen& screen);
    void displayCurrentScreen();
    void updateNavigationControls();
    void bringToFront(bool shouldCenter);
    void discard(QObject* controller);

    NavigationHistory history_;
    QWidget* toolbar_;
    mutable NavigationControls* navigationControls_ = nullptr;
    QWidget* content_ = nullptr;
    bool isButtonAction_ = false;
    bool disposed_ = false;
};

}  // namespace orbis
