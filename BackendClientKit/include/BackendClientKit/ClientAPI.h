#pragma once

#include <memory>
#include <optional>

#include "BackendClientKit/Managers.h"

namespace BackendClientKit {

// The facade: one HTTP session with one request interceptor, and the four managers on it. The
// authentication manager has no token store (its login stores nothing); the other three share
// the facade's store and refresher.
template <typename T>
class ClientAPI {
  public:
    ClientAPI(std::shared_ptr<Configuration> configuration,
              std::shared_ptr<TokensStorageExtension<T>> tokensStorage,
              std::shared_ptr<TokensRefreshExtension<T>> tokensRefresher,
              std::shared_ptr<ExceptionMapExtension> exceptionMapper, std::optional<Extensions> extensions) {
        tokensRefresher = detail::defaultRefresher<T>(std::move(tokensRefresher), configuration);
        exceptionMapper = detail::defaultMapper(std::move(exceptionMapper));
        auto session = detail::makeNetworkSession<T>(configuration, tokensStorage, tokensRefresher,
                                                     exceptionMapper, extensions);
        authenticationManager = std::make_shared<AuthenticationManager<T>>(
            session, configuration, nullptr, nullptr, exceptionMapper, extensions);
        usersManager = std::make_shared<UsersManager<T>>(session, configuration, tokensStorage,
                                                         tokensRefresher, exceptionMapper, extensions);
        serverBundlesManager = std::make_shared<ServerBundlesManager<T>>(
            session, configuration, tokensStorage, tokensRefresher, exceptionMapper, extensions);
        ipManager = std::make_shared<IPManager<T>>(session, configuration, tokensStorage, tokensRefresher,
                                                   exceptionMapper, extensions);
    }
    virtual ~ClientAPI() = default;

    std::shared_ptr<AuthenticationManager<T>> authenticationManager;
    std::shared_ptr<UsersManager<T>> usersManager;
    std::shared_ptr<ServerBundlesManager<T>> serverBundlesManager;
    std::shared_ptr<IPManager<T>> ipManager;
};

}  // namespace BackendClientKit
