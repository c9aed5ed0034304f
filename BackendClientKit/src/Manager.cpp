/*
 * Builds the token renewal request and picks extensions out of one mixed list by the role they
 * implement. The configuration is shared, so each renewal uses the duration and clock it holds at
 * that time. An extension with several roles turns up in each matching list as the same object.
 */
#include "BackendClientKit/Manager.h"
#include "BackendClientKit/ClientAPITokensRefreshExtension.h"

namespace BackendClientKit {

ClientAPITokensRefreshExtension::ClientAPITokensRefreshExtension(std::shared_ptr<Configuration> configuration)
    : configuration(std::move(configuration)) {}

std::shared_ptr<Request<Tokens>> ClientAPITokensRefreshExtension::refreshTokens(
    const std::optional<Tokens>& tokens) {
    // Null tells the caller there is nothing to renew with; both tests must precede the
    // dereferences below.
    if (!tokens || !tokens->refreshToken) return nullptr;
    auto request = std::make_shared<Request<Tokens>>(
        Endpoint::tokenRenew(*tokens->refreshToken, configuration->refreshTokenDuration,
                             configuration->effectiveScheduler().now()));
    // Read now: the renewal goes to the API host of the environment in use at this moment.
    request->baseUrl = configuration->baseAPIUrl;
    return request;
}

namespace detail {

// No extension list gives nullopt, a list without retriers an empty vector; askRetriers answers
// both with no retry. List order is kept and becomes the order of asking.
std::optional<RequestRetriers> requestRetriers(const std::optional<Extensions>& extensions) {
    if (!extensions) return std::nullopt;
    RequestRetriers retriers;
    for (const auto& extension : *extensions) {
        if (auto retrier = std::dynamic_pointer_cast<RequestRetryExtension>(extension))
            retriers.push_back(retrier);
    }
    return retriers;
}

std::vector<std::shared_ptr<RequestAdapterExtension>> requestAdapters(const Extensions& extensions) {
    std::vector<std::shared_ptr<RequestAdapterExtension>> adapters;
    for (const auto& extension : extensions) {
        if (auto adapter = std::dynamic_pointer_cast<RequestAdapterExtension>(extension))
            adapters.push_back(adapter);
    }
    return adapters;
}

}  // namespace detail
}  // namespace BackendClientKit
