#pragma once

#include <vector>

#include "workspace/Workspace.h"

namespace platform::workspace::testing {

// Records every address that reached the mechanism (the https check has already run) and answers
// `opens` (true unless a test makes the desktop refuse).
class RecordingWorkspace final : public Workspace {
  public:
    std::vector<QUrl> opened;
    bool opens = true;
    // ShowItems requests and opened folders; `showsItems` false plays a desktop without a file manager.
    std::vector<QUrl> shownItems;
    std::vector<QUrl> openedFolders;
    bool showsItems = true;

  protected:
    bool openURL(const QUrl& url) override {
        opened.push_back(url);
        return opens;
    }
    bool showItems(const QUrl& file) override {
        shownItems.push_back(file);
        return showsItems;
    }
    bool openFolder(const QUrl& folder) override {
        openedFolders.push_back(folder);
        return opens;
    }
};

}  // namespace platform::workspace::testing
