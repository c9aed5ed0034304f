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

  protected:
    bool openURL(const QUrl& url) override {
        opened.push_back(url);
        return opens;
    }
};

}  // namespace platform::workspace::testing
