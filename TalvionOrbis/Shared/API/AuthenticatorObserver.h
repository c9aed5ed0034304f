#pragma once

#include <memory>
#include <string>

#include "BackendClientKit/Request.h"
#include "Shared/API/AuthModels.h"
#include "Shared/Promise.h"

namespace orbis {

// The authenticator's side of a browser sign-in that is being watched.
class AuthenticatorObserverDelegate {
  public:
    virtual ~AuthenticatorObserverDelegate() = default;
    // Both tokens arrived.
    virtual void observerDidReceive(const UserAuthData& data) = 0;
    // The token request failed; `response` is the failed answer (none without an HTTP answer).
    virtual void observerDidFail(
        std::shared_ptr<BackendClientKit::Response<BackendClientKit::Bytes>> response, ErrorPtr error) = 0;
};

// Watches for the end of a browser sign-in.
class AuthenticatorObserver {
  public:
    virtual ~AuthenticatorObserver() = default;
    // Remembers the delegate and the code and starts watching; replaces an earlier watch, whose
    // answers then change nothing.
    virtual void observe(const std::string& authCode,
                         std::weak_ptr<AuthenticatorObserverDelegate> delegate) = 0;
    // Stops watching: no further request goes out, and the answer of one under way changes nothing.
    virtual void stop() = 0;
};

}  // namespace orbis
