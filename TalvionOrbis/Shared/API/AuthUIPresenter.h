/*
 * Defines the interface through which sign-in opens a web page, and the route by which a failure
 * comes back: present() returns nothing, so errors reach the delegate, which should be set before
 * it is called.
 */
#pragma once

#include <memory>
#include <stdexcept>

#include <QUrl>

#include "Shared/Promise.h"

namespace orbis {

class AuthUIPresenterError : public std::runtime_error {
  public:
    // The case also picks the what() text, while kind() lets callers branch without comparing
    // strings.
    enum class Case { userCancelled, couldNotOpenURL };
    explicit AuthUIPresenterError(Case c = Case::couldNotOpenURL)
        : std::runtime_error(c == Case::userCancelled ? "AuthUIPresenterError.userCancelled"
                                                      : "AuthUIPresenterError.couldNotOpenURL"),
          case_(c) {}
    Case kind() const { return case_; }

  private:
    Case case_;
};

class AuthUIPresenterDelegate {
  public:
    virtual ~AuthUIPresenterDelegate() = default;
    virtual void authUIPresenterDidFail(ErrorPtr error) = 0;
};

// Shows the identity provider's sign-in page; a failure goes to the delegate.
class AuthUIPresenter {
  public:
    virtual ~AuthUIPresenter() = default;
    virtual void present(const QUrl& url) = 0;
    // The weak pointer keeps the presenter from prolonging the delegate's life.
    virtual void setDelegate(std::weak_ptr<AuthUIPresenterDelegate> delegate) = 0;
};

}  // namespace orbis
