#pragma once

// The shape of every backend fetch of the application: one Request for one endpoint, performed by
// one manager, wrapped in a promise. The request is started at once; the promise settles on the main
// queue with the answer or with the error the exception mapper made. A request that the client
// drops without an answer (its session went away) rejects with BrokenPromiseError.

#include <memory>
#include <optional>

#include "BackendClientKit/Request.h"
#include "Shared/API/RequestErrors.h"
#include "Shared/Promise.h"

namespace orbis {

template <typename R>
using ResponsePtr = std::shared_ptr<BackendClientKit::Response<R>>;

// True for the failure the client reports when a successful answer's body did not decode.
bool isUndecodableAnswer(const BackendClientKit::ErrorPtr& error);

namespace request_detail {
template <typename R, typename Manager, typename Endpoint, typename OnSuccess, typename ResolverT>
void perform(Manager& manager, Endpoint endpoint, OnSuccess onSuccess, const ResolverT& resolver,
             bool undecodableIsInvalidData = false) {
    auto request = std::make_shared<BackendClientKit::Request<R>>(std::move(endpoint));
    request->onSuccess = [resolver, onSuccess = std::move(onSuccess)](ResponsePtr<R> response) {
        onSuccess(resolver, std::move(response));
    };
    request->onFailure = [resolver, undecodableIsInvalidData](ResponsePtr<BackendClientKit::Bytes>,
                                                              BackendClientKit::ErrorPtr error) {
        if (undecodableIsInvalidData && isUndecodableAnswer(error)) {
            resolver.template reject<ResponseError>(ResponseError::Case::invalidResponseData);
        } else {
            resolver.reject(std::move(error));
        }
    };
    manager.perform(std::move(request));
}
}  // namespace request_detail

// Fulfils with the whole answer (body and headers; the body may be absent).
template <typename R, typename Manager, typename Endpoint>
Promise<ResponsePtr<R>> performWholeAnswer(Manager& manager, Endpoint endpoint) {
    return Promise<ResponsePtr<R>>([&](Resolver<ResponsePtr<R>> resolver) {
        request_detail::perform<R>(
            manager, std::move(endpoint),
            [](const Resolver<ResponsePtr<R>>& r, ResponsePtr<R> response) {
                r.fulfill(std::move(response));
            },
            resolver);
    });
}

// Fulfils with the decoded body; no body, or one that does not decode, rejects with
// ResponseError::invalidResponseData.
template <typename R, typename Manager, typename Endpoint>
Promise<R> performRequiredBody(Manager& manager, Endpoint endpoint) {
    return Promise<R>([&](Resolver<R> resolver) {
        request_detail::perform<R>(
            manager, std::move(endpoint),
            [](const Resolver<R>& r, ResponsePtr<R> response) {
                if (!response || !response->data) {
                    r.template reject<ResponseError>(ResponseError::Case::invalidResponseData);
                } else {
                    r.fulfill(std::move(*response->data));
                }
            },
            resolver, true);
    });
}

// Fulfils with the decoded body, absent allowed.
template <typename R, typename Manager, typename Endpoint>
Promise<std::optional<R>> performOptionalBody(Manager& manager, Endpoint endpoint) {
    return Promise<std::optional<R>>([&](Resolver<std::optional<R>> resolver) {
        request_detail::perform<R>(
            manager, std::move(endpoint),
            [](const Resolver<std::optional<R>>& r, ResponsePtr<R> response) {
                r.fulfill(response ? response->data : std::nullopt);
            },
            resolver);
    });
}

// Fulfils with nothing once the call succeeded; the body is not read.
template <typename Manager, typename Endpoint>
Promise<void> performIgnoringBody(Manager& manager, Endpoint endpoint) {
    return Promise<void>([&](Resolver<void> resolver) {
        request_detail::perform<BackendClientKit::Bytes>(
            manager, std::move(endpoint),
            [](const Resolver<void>& r, ResponsePtr<BackendClientKit::Bytes>) { r.fulfill(); }, resolver);
    });
}

}  // namespace orbis
