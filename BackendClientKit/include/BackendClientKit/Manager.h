#pragma once

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "BackendClientKit/ClientAPITokensRefreshExtension.h"
#include "BackendClientKit/Configuration.h"
#include "BackendClientKit/ExceptionMapExtension.h"
#include "BackendClientKit/HttpSession.h"
#include "BackendClientKit/NetworkSession.h"
#include "BackendClientKit/Request.h"
#include "BackendClientKit/RequestInterceptor.h"
#include "BackendClientKit/Tokens.h"
#include "BackendClientKit/TokensRefreshExtension.h"
#include "BackendClientKit/TokensStorageExtension.h"

namespace BackendClientKit {

using Extensions = std::vector<std::shared_ptr<Extension>>;

namespace detail {

// The RequestRetryExtension members of a list, in order; none without a list.
std::optional<RequestRetriers> requestRetriers(const std::optional<Extensions>& extensions);
// The RequestAdapterExtension members of a list, in order.
std::vector<std::shared_ptr<RequestAdapterExtension>> requestAdapters(const Extensions& extensions);

template <typename T>
std::shared_ptr<TokensRefreshExtension<T>> defaultRefresher(
    std::shared_ptr<TokensRefreshExtension<T>> given, const std::shared_ptr<Configuration>& configuration) {
    if constexpr (std::is_same_v<T, Tokens>) {
        if (!given) return std::make_shared<ClientAPITokensRefreshExtension>(configuration);
    }
    return given;
}

inline std::shared_ptr<ExceptionMapExtension> defaultMapper(std::shared_ptr<ExceptionMapExtension> given) {
    return given ? given : std::make_shared<ClientAPIExceptionMapExtension>();
}

template <typename T>
std::shared_ptr<NetworkSession> makeNetworkSession(
    const std::shared_ptr<Configuration>& configuration,
    const std::shared_ptr<TokensStorageExtension<T>>& storage,
    const std::shared_ptr<TokensRefreshExtension<T>>& refresher,
    const std::shared_ptr<ExceptionMapExtension>& mapper, const std::optional<Extensions>& extensions) {
    auto interceptor = RequestInterceptor::make<T>(nullptr, configuration, storage, refresher, mapper,
                                                   requestRetriers(extensions));
    return std::make_shared<NetworkSession>(HttpSession::make(*configuration, interceptor), mapper);
}

}  // namespace detail

// Base of every backend manager. A manager built from a configuration owns its HTTP session,
// interceptor and NetworkSession; one built on a NetworkSession shares it (and that session's
// interceptor governs authorization and retries). Without a refresher and with T = Tokens the
// library's own renewal request is used; without a mapper the library's default mapper.
template <typename T>
class Manager {
  public:
    Manager(std::shared_ptr<Configuration> configuration,
            std::shared_ptr<TokensStorageExtension<T>> tokensStorage,
            std::shared_ptr<TokensRefreshExtension<T>> tokensRefresher,
            std::shared_ptr<ExceptionMapExtension> exceptionMapper, std::optional<Extensions> extensions)
        : configuration(std::move(configuration)),
          tokensStorage(std::move(tokensStorage)),
          tokensRefresher(detail::defaultRefresher<T>(std::move(tokensRefresher), this->configuration)),
          exceptionMapper(detail::defaultMapper(std::move(exceptionMapper))),
          extensions(std::move(extensions)) {
        networkSession =
            detail::makeNetworkSession<T>(this->configuration, this->tokensStorage, this->tokensRefresher,
                                          this->exceptionMapper, this->extensions);
    }

    Manager(std::shared_ptr<NetworkSession> networkSession, std::shared_ptr<Configuration> configuration,
            std::shared_ptr<TokensStorageExtension<T>> tokensStorage,
            std::shared_ptr<TokensRefreshExtension<T>> tokensRefresher,
            std::shared_ptr<ExceptionMapExtension> exceptionMapper, std::optional<Extensions> extensions)
        : networkSession(std::move(networkSession)),
          configuration(std::move(configuration)),
          tokensStorage(std::move(tokensStorage)),
          tokensRefresher(detail::defaultRefresher<T>(std::move(tokensRefresher), this->configuration)),
          exceptionMapper(detail::defaultMapper(std::move(exceptionMapper))),
          extensions(std::move(extensions)) {}

    virtual ~Manager() = default;
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // Read anew for every request; the API host by default.
    virtual std::string baseUrl() const { return configuration->baseAPIUrl; }

    // Stamps the base URL, runs the request adapters in list order (the request left after the
    // last one is sent) and hands it to the network session. The outcome arrives through the
    // request's callbacks on the main thread.
    void perform(std::shared_ptr<RequestBase> request) {
        request->baseUrl = baseUrl();
        if (extensions) Pipeline::runThroughPipeline(request, detail::requestAdapters(*extensions));
        networkSession->performRequest(std::move(request));
    }

    std::shared_ptr<NetworkSession> networkSession;
    std::shared_ptr<Configuration> configuration;
    std::shared_ptr<TokensStorageExtension<T>> tokensStorage;
    std::shared_ptr<TokensRefreshExtension<T>> tokensRefresher;
    std::shared_ptr<ExceptionMapExtension> exceptionMapper;
    std::optional<Extensions> extensions;
};

}  // namespace BackendClientKit
