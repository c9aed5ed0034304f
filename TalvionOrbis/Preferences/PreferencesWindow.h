#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QPointer>

#include "Preferences/PreferencesToolbarItem.h"
#include "notification/NotificationCenter.h"

namespace orbis {

class PreferencesToolbar;

class PreferencesWindowDelegate {
  public:
    virtual ~PreferencesWindowDelegate() = default;
    virtual void preferencesWindowDidClose() = 0;
};

class PreferencesWindowControllerDelegate {
  public:
    virtual ~PreferencesWindowControllerDelegate() = default;
    virtual void showScreen(PreferencesToolbarItem item) = 0;
    virtual void closeWindow() = 0;
};

// The preferences window: the tab toolbar and one screen as its content. Closing it (by its close
// button or by close()) drops the content and then tells its delegate once.
class PreferencesWindow : public QMainWindow {
  public:
    explicit PreferencesWindow(QWidget* parent = nullptr);

    std::weak_ptr<PreferencesWindowDelegate> preferencesWindowDelegate;

    // Replaces the content; the previous screen is deleted.
    void setContentViewController(QWidget* screen);
    QWidget* contentViewController() const { return centralWidget(); }

  protected:
    void closeEvent(QCloseEvent* event) override;
};

// Owns the preferences window and its toolbar; keeps the window's title in the current language.
class PreferencesWindowController {
  public:
    static std::unique_ptr<PreferencesWindowController> instantiate(
        std::vector<PreferencesToolbarItem> preferenceItems,
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());
    ~PreferencesWindowController();
    PreferencesWindowController(const PreferencesWindowController&) = delete;
    PreferencesWindowController& operator=(const PreferencesWindowController&) = delete;

    std::weak_ptr<PreferencesWindowControllerDelegate> delegate;
    std::optional<std::vector<PreferencesToolbarItem>> preferenceItems;

    PreferencesWindow* window() const { return window_; }
    PreferencesToolbar* toolbar() const { return toolbar_; }
    void close();
    void languageDidChange();

  private:
    PreferencesWindowController();
    void windowDidLoad(platform::NotificationCenter& center);

    QPointer<PreferencesWindow> window_;
    PreferencesToolbar* toolbar_ = nullptr;
    platform::Observation languageObservation_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orbis
