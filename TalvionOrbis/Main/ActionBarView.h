#pragma once

#include <functional>

#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include "notification/NotificationCenter.h"

namespace orbis {

// The strip at the foot of the popover: a help button whose menu is [get help, activity log] and an
// action button whose menu is [about, preferences, quit]. Titles follow "languageDidChange" (the
// help menu is rebuilt). Two hairlines run along its top edge, as wide as the bar was when made (the
// designed width, grown with the text scale).
class ActionBarView : public QWidget {
  public:
    // The bar's designed size in the popover; the hairlines are drawn for this width, grown with the
    // text scale.
    static constexpr int kWidth = 280;
    static constexpr int kHeight = 32;

    explicit ActionBarView(
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
        QWidget* parent = nullptr);

    std::function<void()> onActivityLog;
    std::function<void()> onGetHelp;
    std::function<void()> onAbout;
    std::function<void()> onPreferences;
    std::function<void()> onQuit;

    QMenu* helpMenu() const { return helpMenu_; }
    QMenu* actionMenu() const { return actionMenu_; }
    QToolButton* helpButton() const { return helpButton_; }
    QToolButton* actionButton() const { return actionButton_; }
    QAction* aboutMenuItem() const { return about_; }
    QAction* preferencesMenuItem() const { return preferences_; }
    QAction* quitMenuItem() const { return quit_; }
    // The width the hairlines were drawn for.
    int separatorLinesWidth() const { return linesWidth_; }

    void showHelpMenu();
    void localizeTitles();
    void buildHelpMenu();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void addSeparatorLines();

    QMenu* helpMenu_;
    QMenu* actionMenu_;
    QToolButton* helpButton_;
    QToolButton* actionButton_;
    QAction* about_;
    QAction* preferences_;
    QAction* quit_;
    int linesWidth_ = -1;
    platform::Observation languageObservation_;
};

}  // namespace orbis
