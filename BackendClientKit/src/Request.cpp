/*
 * Turns an endpoint description into a concrete URLRequest, and carries the answer back to the
 * request's callbacks. asURLRequest checks the URL first, then merges headers, then places the
 * parameters in the query, a form body or a JSON body. On the way back an answer is decoded and
 * then either delivered or reported through processFailure. The two pipelines run adapters over
 * the request before sending and over the response afterwards; a response adapter joins by adding
 * itself to the request during the first.
 */
#include "BackendClientKit/Request.h"

#include <algorithm>
#include <string>
#include <vector>

#include <QHostAddress>

#include "WorkerQueue.h"
#include "dispatch/DispatchQueue.h"

namespace BackendClientKit {
namespace {

const char* const kContentType = "Content-Type";
const char* const kFormContentType = "application/x-www-form-urlencoded";

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string escape(const std::string& text) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a negative char would index before the start of kHex. Text is
    // escaped byte by byte, so a two-byte UTF-8 letter C3 A9 becomes %C3%A9.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // The high four bits pick the first digit and the low four the second: '/' is 0x2F, so
            // 2 and 15 give "%2F".
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

// URL-form components, keys sorted: nested objects as key[sub], lists as key[]=value for each
// element (an empty list writes nothing), booleans as 1 and 0, null as an empty value.
void formComponents(const std::string& key, const Json& value,
                    std::vector<std::pair<std::string, std::string>>& out) {
    // The key grows unescaped through the recursion and is escaped once at the leaf, brackets
    // included. {"a":{"b":[1,2]}} gives a%5Bb%5D%5B%5D=1 and a%5Bb%5D%5B%5D=2; escaping at each
    // level would encode the percent signs again.
    if (value.is_object()) {
        for (const auto& [sub, v] : value.items()) formComponents(key + "[" + sub + "]", v, out);
    } else if (value.is_array()) {
        for (const auto& v : value) formComponents(key + "[]", v, out);
    } else if (value.is_boolean()) {
        out.emplace_back(escape(key), value.get<bool>() ? "1" : "0");
    } else if (value.is_string()) {
        out.emplace_back(escape(key), escape(value.get<std::string>()));
    } else if (value.is_null()) {
        out.emplace_back(escape(key), "");
    } else {
        // Numbers end up here and are written as their JSON text, so 1.5 becomes "1.5".
        out.emplace_back(escape(key), escape(value.dump()));
    }
}

std::string formEncode(const Json& parameters) {
    std::vector<std::pair<std::string, std::string>> components;
    // nlohmann::json objects iterate in key order, which sorts the top level and nested keys.
    for (const auto& [key, value] : parameters.items()) formComponents(key, value, components);
    std::string out;
    for (const auto& [k, v] : components) {
        if (!out.empty()) out += '&';
        out += k + "=" + v;
    }
    return out;
}

bool isLoopback(const QUrl& url) {
    const QString host = url.host().toLower();
    if (host == "localhost") return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// These methods carry their form parameters in the URL; the others carry them in the body. JSON
// parameters go in the body whatever the method.
bool parametersInQuery(HttpMethod method) {
    return method == HttpMethod::get || method == HttpMethod::head || method == HttpMethod::del;
}

}  // namespace

namespace detail {

// The queue is allocated once and never deleted, so no static destructor can tear it down under a
// task still running.
platform::DispatchQueue& workerQueue() {
    // Lives for the process: answers may still be on their way at exit.
    static auto* queue = new platform::SerialQueue("BackendClientKit.decoding");
    return *queue;
}

}  // namespace detail

RequestBase::RequestBase(std::shared_ptr<const EndpointProtocol> endpoint)
    : headers{{kContentType, kFormContentType}}, endpoint(std::move(endpoint)) {}

URLRequest RequestBase::asURLRequest() const {
    const std::string text = baseUrl + endpoint->path();
    // Strict parsing rejects a malformed address, where the tolerant mode would try to repair it
    // and might send the request elsewhere.
    QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host is tested apart from validity because a URL such as "https:/path" can parse without
    // one.
    if (!url.isValid() || url.host().isEmpty() || (scheme != "https" && scheme != "http")) {
        throw HttpError(HttpError::Kind::invalidURL, "\"" + text + "\" is not a URL");
    }
    // Requests carry tokens and passwords: plain HTTP only to this machine's loopback.
    if (scheme == "http" && !isLoopback(url)) {
        throw HttpError(HttpError::Kind::invalidURL, "\"" + text + "\" is not HTTPS");
    }

    URLRequest request;
    request.method = endpoint->method();
    request.headers = headers;
    // Kept apart from the merged headers because the JSON branch must know what the endpoint
    // itself set: request.headers normally holds the constructor's form type already, which would
    // look like a deliberate choice.
    const auto endpointHeaders = endpoint->headers();
    if (endpointHeaders) {
        for (const auto& [name, value] : *endpointHeaders) request.headers[name] = value;
    }

    if (auto parameters = endpoint->parameters(); parameters && !parameters->is_null()) {
        if (endpoint->requiresJSONEncoding()) {
            request.body = QByteArray::fromStdString(parameters->dump());
            // The body is JSON: say so, unless the endpoint chose its own content type.
            if (!endpointHeaders || !endpointHeaders->count(kContentType)) {
                request.headers[kContentType] = "application/json";
            }
        } else {
            const std::string encoded = formEncode(*parameters);
            if (parametersInQuery(request.method)) {
                // With nothing to add the URL stays untouched, so no bare '?' is appended.
                if (!encoded.empty()) {
                    // A query already in the path is kept, in encoded form so its escapes survive:
                    // "?a=1" with parameter b=2 becomes "a=1&b=2".
                    QString query = url.query(QUrl::FullyEncoded);
                    if (!query.isEmpty()) query += '&';
                    query += QString::fromStdString(encoded);
                    url.setQuery(query, QUrl::StrictMode);
                }
            } else {
                request.body = QByteArray::fromStdString(encoded);
                // The constructor sets a content type, so this applies only once that entry has
                // been removed from headers.
                if (!request.headers.count(kContentType)) {
                    request.headers[kContentType] = std::string(kFormContentType) + "; charset=utf-8";
                }
            }
        }
    }
    request.url = url;
    return request;
}

// A decoding error is returned and onFailure is not called, so the caller has to report it; null
// means the answer was delivered.
ErrorPtr RequestBase::processSuccess(const DataResponse& response) {
    auto decoded = decode(response);
    if (decoded.error) return decoded.error;
    deliver(decoded.response, response);
    return nullptr;
}

// The failure callback gets a response holding just the headers; the reason travels in error.
void RequestBase::processFailure(const DataResponse& response, const ErrorPtr& error) {
    auto failed = std::make_shared<Response<Bytes>>();
    failed->headers = response.headers;
    if (onFailure) onFailure(std::move(failed), error);
}

// Each call appends another entry, so adapting the same request twice makes this adapter run twice
// on its response. The object must be owned by a shared_ptr for shared_from_this to work.
void ResponseAdapterExtension::adaptRequest(std::shared_ptr<RequestBase>& request) {
    auto self = std::dynamic_pointer_cast<ResponseAdapterExtension>(shared_from_this());
    if (self) request->responseAdapters.push_back(std::move(self));
}

// The pointer is passed by reference, so an adapter may swap in another request, and the adapters
// after it then see the replacement.
void Pipeline::runThroughPipeline(std::shared_ptr<RequestBase>& request,
                                  const std::vector<std::shared_ptr<RequestAdapterExtension>>& adapters) {
    for (const auto& adapter : adapters) adapter->adaptRequest(request);
}

void Pipeline::runThroughPipeline(std::shared_ptr<ResponseBase>& response, const DataResponse& raw,
                                  const std::vector<std::shared_ptr<ResponseAdapterExtension>>& adapters) {
    for (const auto& adapter : adapters) adapter->adaptResponse(response, raw);
}

}  // namespace BackendClientKit
