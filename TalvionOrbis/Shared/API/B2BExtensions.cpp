/*
 * Links the backend client to the bundle's identity, the shared configuration and the token store.
 * One class sets a request header, one turns a stored pair into a renewal request, and one
 * converts between the store's shared pointers and the optionals the client works with. They hold
 * no tokens themselves, so each call reflects the store or configuration at that moment.
 */
#include "Shared/API/B2BExtensions.h"

#include "BackendClientKit/HttpSession.h"
#include "Core/NotificationNames.h"
#include "Shared/API/B2BEndpoint.h"

namespace orbis {

using BackendClientKit::Tokens;

std::string B2BUserAgentExtension::systemVersionText() {
    return BackendClientKit::HttpSession::systemDescription();
}

std::optional<std::string> B2BUserAgentExtension::userAgent(const platform::Bundle& bundle) {
    auto identifier = bundle.identifier();
    auto shortVersion = bundle.shortVersion();
    auto build = bundle.build();
    if (!identifier || !shortVersion || !build) return std::nullopt;
    return "TalvionOrbis/" + *shortVersion + " (" + *identifier + "; build: " + *build + "; " +
           systemVersionText() + ")";
}

void B2BUserAgentExtension::adaptRequest(std::shared_ptr<BackendClientKit::RequestBase>& request) {
    auto text = userAgent(bundle_ != nullptr ? *bundle_ : platform::Bundle::main());
    if (text) request->headers["User-Agent"] = *text;
}

std::shared_ptr<BackendClientKit::Request<Tokens>> B2BTokensRefreshExtension::refreshTokens(
    const std::optional<Tokens>& tokens) {
    if (!tokens || !tokens->refreshToken) return nullptr;
    auto request = std::make_shared<BackendClientKit::Request<Tokens>>(
        B2BEndpoint::refreshTokens(*tokens->refreshToken));
    request->baseUrl = configuration->baseAPIUrl;
    return request;
}

std::optional<Tokens> B2BTokensStorageExtension::tokens() const {
    auto stored = tokensStorage->tokens();
    if (!stored) return std::nullopt;
    return *stored;
}

void B2BTokensStorageExtension::setTokens(std::optional<Tokens> tokens) {
    // None becomes a null pointer, the form tokens() reads as absent; otherwise the store gets its
    // own copy.
    tokensStorage->setTokens(tokens ? std::make_shared<Tokens>(*tokens) : nullptr);
}

std::optional<std::string> B2BTokensStorageExtension::token() const {
    auto stored = tokensStorage->tokens();
    // None both when nothing is stored and when the stored pair lacks this token.
    return stored ? stored->token : std::nullopt;
}

void B2BTokensStorageExtension::deleteTokens() {
    // Posting does not itself touch the store, so tokens() keeps returning the old pair until
    // something clears it.
    center_.post(NotificationName::refreshTokensDidExpireNotificationKey);
}

}  // namespace orbis
