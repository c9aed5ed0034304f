#pragma once

// The application's six backend managers. They differ in the base URL they put on a request, read
// from the shared configuration at every send, so an environment switch applies to the next request.

#include <memory>
#include <optional>
#include <string>

#include "BackendClientKit/Manager.h"
#include "Core/Environment.h"
#include "Core/StartupValues.h"
#include "Shared/API/BackendHosts.h"

namespace orbis {

template <typename T>
using ManagerBase = BackendClientKit::Manager<T>;

// API host: organization settings, threat-blocking DNS servers, push opt-in.
template <typename T>
class B2BManager : public ManagerBase<T> {
  public:
    using ManagerBase<T>::ManagerBase;
};

// Authentication host: sign-in, organization lookup, browser sign-in.
template <typename T>
class B2BAuthManager : public ManagerBase<T> {
  public:
    using ManagerBase<T>::ManagerBase;
    std::string baseUrl() const override { return this->configuration->baseAuthUrl; }
};

// Authentication host: the second factor during sign-in.
template <typename T>
class TwoFactorAuthAPIManager : public ManagerBase<T> {
  public:
    using ManagerBase<T>::ManagerBase;
    std::string baseUrl() const override { return this->configuration->baseAuthUrl; }
};

// API host: a signed-in member's two-factor set-up, removal and method list.
template <typename T>
class TwoFactorAPIManager : public ManagerBase<T> {
  public:
    using ManagerBase<T>::ManagerBase;
    std::string baseUrl() const override { return this->configuration->baseAPIUrl; }
};

// API host: the connection activity log.
template <typename T>
class ActivityLoggingAPIManager : public ManagerBase<T> {
  public:
    using ManagerBase<T>::ManagerBase;
    std::string baseUrl() const override { return this->configuration->baseAPIUrl; }
};

// Analytics host of its `environment` (set by API::setEnvironment).
template <typename T>
class TelemetraManager : public ManagerBase<T> {
  public:
    TelemetraManager(std::shared_ptr<BackendClientKit::Configuration> configuration,
                     std::shared_ptr<BackendClientKit::TokensStorageExtension<T>> tokensStorage,
                     std::shared_ptr<BackendClientKit::TokensRefreshExtension<T>> tokensRefresher,
                     std::shared_ptr<BackendClientKit::ExceptionMapExtension> exceptionMapper,
                     std::optional<BackendClientKit::Extensions> extensions,
                     std::shared_ptr<const BackendHosts> hosts)
        : ManagerBase<T>(std::move(configuration), std::move(tokensStorage), std::move(tokensRefresher),
                         std::move(exceptionMapper), std::move(extensions)),
          hosts_(std::move(hosts)) {}

    Environment environment = defaultEnvironment;

    std::string baseUrl() const override { return hosts_->analyticsBaseUrl(environment); }

  private:
    std::shared_ptr<const BackendHosts> hosts_;
};

}  // namespace orbis
