#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>
#include <QUrl>

namespace BackendClientKit {

// Raw bodies (also the result type of calls whose answer is taken as it comes).
using Bytes = QByteArray;

// Errors travel as shared pointers to std::exception; inspect them with std::dynamic_pointer_cast
// (ClientAPIException, HttpError, ResponseDecodingError or the application's own mapper types).
using ErrorPtr = std::shared_ptr<const std::exception>;

struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// HTTP header fields; names compare case-insensitively ("content-type" is "Content-Type").
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

enum class HttpMethod { options, get, head, post, put, patch, del, trace, connect };
// The upper-case name written into the request ("GET", "DELETE", …).
std::string methodName(HttpMethod method);

// A request as it goes on the wire.
struct URLRequest {
    QUrl url;
    HttpMethod method = HttpMethod::get;
    HeaderMap headers;
    Bytes body;
    std::chrono::milliseconds timeout = std::chrono::seconds(60);
};

// The HTTP client's record of one answer: the HTTP status and header fields when an HTTP answer
// arrived, the body bytes received, and the error when the exchange failed (transport failure or
// a status outside 200...299).
struct DataResponse {
    std::optional<int> statusCode;     // none without an HTTP answer
    std::optional<HeaderMap> headers;  // none without an HTTP answer
    Bytes data;
    ErrorPtr error;  // null on success

    bool hasHTTPResponse() const { return statusCode.has_value(); }
    // The body as an exception mapper is given it: none when neither an HTTP answer nor any byte
    // arrived.
    std::optional<Bytes> receivedBody() const {
        if (hasHTTPResponse() || !data.isEmpty()) return data;
        return std::nullopt;
    }
};

}  // namespace BackendClientKit
