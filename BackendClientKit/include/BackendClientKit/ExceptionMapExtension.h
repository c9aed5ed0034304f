#pragma once

#include <optional>

#include "BackendClientKit/ClientAPIException.h"
#include "BackendClientKit/Endpoint.h"
#include "BackendClientKit/HttpTypes.h"

namespace BackendClientKit {

// Turns a failed answer into the error callers receive. Must always return an error.
//   endpoint   the request's endpoint; null when asked from the retrier hook
//   body       the body bytes received, none when nothing was received
//   statusCode the HTTP status, none without an HTTP answer
//   underlying the HTTP client's error (HttpError) or the ResponseDecodingError of a successful
//              answer that did not decode; may be null
// The library recognises two of the answers: ClientAPIException::unauthorizedException parks the
// request for token renewal, invalidRenewTokenException of a failed renewal deletes the tokens.
class ExceptionMapExtension {
  public:
    virtual ~ExceptionMapExtension() = default;
    virtual ErrorPtr mapException(const EndpointProtocol* endpoint, const std::optional<Bytes>& body,
                                  std::optional<int> statusCode, const ErrorPtr& underlying) = 0;
};

// The library's default mapper: a body that decodes as the backend's error object gives the
// ClientAPIException of its code; anything else internalException without code and message
// (carrying `underlying` as its cause). The status alone never makes a case.
class ClientAPIExceptionMapExtension : public ExceptionMapExtension {
  public:
    ClientAPIExceptionMapExtension() = default;
    ErrorPtr mapException(const EndpointProtocol* endpoint, const std::optional<Bytes>& body,
                          std::optional<int> statusCode, const ErrorPtr& underlying) override;
};

}  // namespace BackendClientKit
