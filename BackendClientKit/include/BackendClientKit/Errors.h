#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "BackendClientKit/HttpTypes.h"

namespace BackendClientKit {

// The HTTP client's own error: the exchange failed below the backend's error model.
class HttpError : public std::runtime_error {
  public:
    enum class Kind {
        invalidURL,          // base URL + path is not a URL; nothing was sent
        unacceptableStatus,  // an HTTP answer outside 200...299
        connectionFailed,    // no connection could be made (refused, no route, host not found)
        connectionLost,      // the connection closed before an answer arrived
        truncatedAnswer,     // the connection closed in the middle of the body
        answerTooLarge,      // a compressed body inflates past the session's limit
        timedOut,            // no complete answer within the request's time-out
        tlsFailure,          // the TLS handshake or the server's certificate failed
        cancelled,           // the session went away or the request was cancelled
        other,
    };

    HttpError(Kind kind, std::string detail, std::optional<int> statusCode = std::nullopt);

    Kind kind() const { return kind_; }
    std::optional<int> statusCode() const { return statusCode_; }

  private:
    Kind kind_;
    std::optional<int> statusCode_;
};

// A successful answer whose body did not decode into the requested type. Such an answer is a
// failure: the caller gets no value and no half-decoded data. (An empty body is not one: it is a
// success without data.)
class ResponseDecodingError : public std::runtime_error {
  public:
    enum class Kind {
        notJSON,
        invalidContent,  // JSON, but not of the requested shape or types
    };
    ResponseDecodingError(Kind kind, std::string detail);
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// A successful answer without the data the call cannot do without (a sign-in answer without
// tokens). Nothing the answer would have replaced is changed.
class NoResponseDataError : public std::runtime_error {
  public:
    NoResponseDataError() : std::runtime_error("ResponseError.noResponseData") {}
};

const char* toString(HttpError::Kind kind);

}  // namespace BackendClientKit
