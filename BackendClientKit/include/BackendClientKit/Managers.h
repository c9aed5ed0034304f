#pragma once

// The library's four managers. Every call is generic over the result type U (decoded strictly
// from JSON, or Bytes for the raw body), returns nothing, and ends in exactly one of its
// callbacks on the main thread.

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "BackendClientKit/Endpoint.h"
#include "BackendClientKit/Manager.h"
#include "BackendClientKit/ServerProtocol.h"

namespace BackendClientKit {

template <typename U>
using SuccessCallback = std::function<void(std::shared_ptr<Response<U>>)>;
using FailureCallback = RequestBase::FailureCallback;

namespace detail {
template <typename U>
std::shared_ptr<Request<U>> makeRequest(Endpoint endpoint, SuccessCallback<U> onSuccess,
                                        FailureCallback onFailure) {
    auto request = std::make_shared<Request<U>>(std::move(endpoint));
    request->onSuccess = std::move(onSuccess);
    request->onFailure = [onFailure = std::move(onFailure)](std::shared_ptr<Response<Bytes>> response,
                                                            ErrorPtr error) {
        if (onFailure) onFailure(std::move(response), std::move(error));
    };
    return request;
}
}  // namespace detail

// Sign-in, registration and local sign-out, on the authentication host.
template <typename T>
class AuthenticationManager : public Manager<T> {
  public:
    using Manager<T>::Manager;

    std::string baseUrl() const override { return this->configuration->baseAuthUrl; }

    // POST /tokens. On success the answer's data is first stored as the tokens when U is T (else
    // none is stored, which clears them), then onSuccess runs. When U is T, an answer without data
    // (an empty body) is no sign-in: the stored tokens stay and onFailure gets NoResponseDataError.
    template <typename U>
    void login(const std::string& username, const std::string& password, SuccessCallback<U> onSuccess,
               FailureCallback onFailure) {
        auto storage = this->tokensStorage;
        SuccessCallback<U> wrapper = [storage, onSuccess = std::move(onSuccess),
                                      onFailure](std::shared_ptr<Response<U>> response) {
            if constexpr (std::is_same_v<U, T>) {
                if (!response || !response->data) {
                    if (onFailure) {
                        auto raw = std::make_shared<Response<Bytes>>();
                        if (response) raw->headers = response->headers;
                        onFailure(std::move(raw), std::make_shared<NoResponseDataError>());
                    }
                    return;
                }
                if (storage) storage->setTokens(response->data);
            } else {
                if (storage) storage->setTokens(std::nullopt);
            }
            if (onSuccess) onSuccess(std::move(response));
        };
        auto& config = *this->configuration;
        this->perform(detail::makeRequest<U>(Endpoint::login(username, password, config.refreshTokenDuration,
                                                             config.effectiveScheduler().now()),
                                             std::move(wrapper), std::move(onFailure)));
    }

    // POST /users.
    template <typename U>
    void registration(const std::string& username, const std::string& password, SuccessCallback<U> onSuccess,
                      FailureCallback onFailure) {
        this->perform(detail::makeRequest<U>(Endpoint::registration(username, password), std::move(onSuccess),
                                             std::move(onFailure)));
    }

    // Deletes the stored tokens; sends nothing.
    void logout() {
        if (this->tokensStorage) this->tokensStorage->deleteTokens();
    }
};

// The current member, services, service credentials and password change.
template <typename T>
class UsersManager : public Manager<T> {
  public:
    using Manager<T>::Manager;

    template <typename U>
    void getCurrentUser(SuccessCallback<U> onSuccess, FailureCallback onFailure) {
        this->perform(
            detail::makeRequest<U>(Endpoint::currentUser(), std::move(onSuccess), std::move(onFailure)));
    }
    template <typename U>
    void getUserServices(SuccessCallback<std::vector<U>> onSuccess, FailureCallback onFailure) {
        this->perform(detail::makeRequest<std::vector<U>>(Endpoint::userServices(), std::move(onSuccess),
                                                          std::move(onFailure)));
    }
    template <typename U>
    void getServicesCredentials(SuccessCallback<U> onSuccess, FailureCallback onFailure) {
        this->perform(detail::makeRequest<U>(Endpoint::servicesCredentials(), std::move(onSuccess),
                                             std::move(onFailure)));
    }
    template <typename U>
    void changePassword(const std::string& newPassword, SuccessCallback<U> onSuccess,
                        FailureCallback onFailure) {
        this->perform(detail::makeRequest<U>(Endpoint::changePassword(newPassword), std::move(onSuccess),
                                             std::move(onFailure)));
    }
};

// The server catalogue and the recommended bundle.
template <typename T>
class ServerBundlesManager : public Manager<T> {
  public:
    using Manager<T>::Manager;

    template <typename U>
    void getRecommendedBundle(std::optional<std::vector<ServerProtocol>> protocols,
                              SuccessCallback<U> onSuccess, FailureCallback onFailure) {
        this->perform(detail::makeRequest<U>(Endpoint::recommendedServers(std::move(protocols)),
                                             std::move(onSuccess), std::move(onFailure)));
    }
    // The catalogue runs to megabytes: it is decoded on a worker thread (the callbacks still run on
    // the main thread).
    template <typename U>
    void getBundles(SuccessCallback<std::vector<U>> onSuccess, FailureCallback onFailure) {
        auto request = detail::makeRequest<std::vector<U>>(Endpoint::serverBundles(), std::move(onSuccess),
                                                           std::move(onFailure));
        request->decodesOnWorker = true;
        this->perform(std::move(request));
    }
};

// What the backend sees of the member's public address.
template <typename T>
class IPManager : public Manager<T> {
  public:
    using Manager<T>::Manager;

    template <typename U>
    void getIPInsights(std::optional<std::string> ip, SuccessCallback<U> onSuccess,
                       FailureCallback onFailure) {
        this->perform(detail::makeRequest<U>(Endpoint::ipInsights(std::move(ip)), std::move(onSuccess),
                                             std::move(onFailure)));
    }
};

}  // namespace BackendClientKit
