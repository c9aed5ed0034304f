#pragma once

#include <memory>

#include "Shared/API/AuthUIPresenter.h"
#include "workspace/Workspace.h"

namespace orbis {

// Opens the sign-in page in the default browser through the workspace, which takes https addresses
// only. A refused address or a desktop that cannot open it tells the delegate couldNotOpenURL.
class WebAuthUIPresenter final : public AuthUIPresenter {
  public:
    explicit WebAuthUIPresenter(platform::workspace::Workspace& workspace) : workspace_(workspace) {}

    void present(const QUrl& url) override;
    void setDelegate(std::weak_ptr<AuthUIPresenterDelegate> delegate) override {
        delegate_ = std::move(delegate);
    }

  private:
    platform::workspace::Workspace& workspace_;
    std::weak_ptr<AuthUIPresenterDelegate> delegate_;
};

}  // namespace orbis
