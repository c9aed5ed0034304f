/*
 * Hands the URL to the workspace and, when that fails, tells the weakly held delegate if it still
 * exists.
 */
#include "Shared/API/WebAuthUIPresenter.h"

namespace orbis {

void WebAuthUIPresenter::present(const QUrl& url) {
    if (workspace_.open(url)) return;
    if (auto delegate = delegate_.lock()) {
        delegate->authUIPresenterDidFail(
            std::make_shared<AuthUIPresenterError>(AuthUIPresenterError::Case::couldNotOpenURL));
    }
}

}  // namespace orbis
