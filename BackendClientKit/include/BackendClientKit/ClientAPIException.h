#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "BackendClientKit/Decoding.h"
#include "BackendClientKit/HttpTypes.h"

namespace BackendClientKit {

// The backend's error body: {"errors": {"code": <integer>, "message": <string, optional>}}. Other
// members are ignored; a body without an "errors" object holding an integer "code" is not one.
class APIError {
  public:
    APIError(std::int64_t code, std::optional<std::string> message);
    // DecodingError when `value` is not of the shape above.
    explicit APIError(const Json& value);

    std::int64_t code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }

    bool operator==(const APIError& other) const;

  private:
    std::int64_t code_;
    std::optional<std::string> message_;
};

// The library's typed backend error. Every case carries an optional code and message; `cause`
// optionally holds the lower-level error it was made from (the HttpError of a dropped connection,
// the ResponseDecodingError of an undecodable answer), so that callers can tell them apart.
class ClientAPIException : public std::exception {
  public:
    enum class Case {
        mandatoryParameterMissingException,
        unauthorizedException,
        invalidAuthorizationHeaderException,
        invalidRenewTokenException,
        invalidXIdentityException,
        invalidPasswordException,
        userAlreadyExistsException,
        invalidUsernameException,
        invalidIPAddressException,
        invalidRenewTokenDateException,
        unableToFindRecommendedBundleException,
        internalException,
        usernameMustNotBeEmptyException,
        passwordMustNotBeEmptyException,
    };

    ClientAPIException(Case c, std::optional<std::int64_t> code = std::nullopt,
                       std::optional<std::string> message = std::nullopt, ErrorPtr cause = nullptr);
    // The case for a backend error code: none gives internalException without code and message.
    //   1000 mandatoryParameterMissing   1001 unauthorized          1002 invalidAuthorizationHeader
    //   1003, 1009 invalidRenewToken     1004 invalidXIdentity      1005 invalidPassword
    //   1006 userAlreadyExists           1007 invalidUsername       1008 invalidIPAddress
    //   1011 unableToFindRecommendedBundle  2004 usernameMustNotBeEmpty  2005 passwordMustNotBeEmpty
    //   any other code: internalException carrying that code.
    static ClientAPIException from(const std::optional<APIError>& error, ErrorPtr cause = nullptr);

    Case kind() const { return case_; }
    const std::optional<std::int64_t>& code() const { return code_; }
    const std::optional<std::string>& message() const { return message_; }
    const ErrorPtr& cause() const { return cause_; }

    // The message, or "" without one.
    std::string localizedDescription() const { return message_.value_or(""); }
    const char* what() const noexcept override;

    bool is(Case c) const { return case_ == c; }

  private:
    Case case_;
    std::optional<std::int64_t> code_;
    std::optional<std::string> message_;
    ErrorPtr cause_;
    std::string what_;
};

const char* toString(ClientAPIException::Case c);

// The case of `error` when it is a ClientAPIException.
std::optional<ClientAPIException::Case> clientAPICase(const ErrorPtr& error);

}  // namespace BackendClientKit
