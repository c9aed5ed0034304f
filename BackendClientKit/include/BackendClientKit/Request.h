#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "BackendClientKit/DecodingJson.h"
#include "BackendClientKit/Endpoint.h"
#include "BackendClientKit/Errors.h"
#include "BackendClientKit/Extension.h"
#include "BackendClientKit/HttpTypes.h"

namespace BackendClientKit {

// What every answer handed to a callback has, whatever its data type.
class ResponseBase {
  public:
    virtual ~ResponseBase() = default;
    // Header fields of the HTTP answer; none when there was no HTTP answer.
    std::optional<HeaderMap> headers;
    // None as built by the library; free for response adapters.
    std::optional<Json> customData;
};

// A decoded answer. `data` is the decoded value (the raw body when T is Bytes).
template <typename T>
class Response : public ResponseBase {
  public:
    std::optional<T> data;
};

// Decodes a raw body into T: Bytes pass unchanged (an empty body too); any other T is decoded
// strictly from JSON (JsonDecoding<T>). An empty body is no value: a successful answer without a
// body is a success whose data is absent, and each caller decides what that absence means. A body
// that is there but does not decode throws ResponseDecodingError.
template <typename T>
struct DataDecoder {
    static std::optional<T> decode(const Bytes& bytes) {
        if constexpr (std::is_same_v<T, Bytes>) {
            return bytes;
        } else {
            if (bytes.isEmpty()) return std::nullopt;
            Json value = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
            if (value.is_discarded()) {
                throw ResponseDecodingError(ResponseDecodingError::Kind::notJSON, "body is not JSON");
            }
            try {
                return JsonDecoding<T>::decode(value);
            } catch (const DecodingError& error) {
                throw ResponseDecodingError(ResponseDecodingError::Kind::invalidContent, error.what());
            }
        }
    }
};

// One backend call. Built from an endpoint, given callbacks, handed to a manager's perform().
// The manager stamps its base URL, its adapters may change the request, and the session sends
// it. Exactly one callback runs, on the main thread, after any retries and token renewal; a
// request whose NetworkSession has gone delivers nothing.
class RequestBase : public std::enable_shared_from_this<RequestBase> {
  public:
    using FailureCallback = std::function<void(std::shared_ptr<Response<Bytes>>, ErrorPtr)>;

    explicit RequestBase(std::shared_ptr<const EndpointProtocol> endpoint);
    virtual ~RequestBase() = default;

    // Starts as {"Content-Type": "application/x-www-form-urlencoded"}.
    HeaderMap headers;
    // Set by the manager's perform().
    std::string baseUrl;
    std::shared_ptr<const EndpointProtocol> endpoint;
    FailureCallback onFailure;
    std::vector<std::shared_ptr<ResponseAdapterExtension>> responseAdapters;

    // The request as it goes on the wire: URL = baseUrl + path (nothing added or removed), a 60 s
    // time-out, the endpoint's method, the request's headers merged with the endpoint's (the
    // endpoint wins), and the parameters encoded. Throws HttpError(invalidURL) when the text is
    // not an absolute https URL (plain http only to the loopback).
    URLRequest asURLRequest() const;

    // Whether the body of a successful answer is decoded on a worker thread rather than on the main
    // thread: for answers large enough to hold the main thread up (a server catalogue runs to
    // megabytes). Either way the callbacks run on the main thread; a worker-decoded answer is
    // delivered on a later turn of the main loop.
    bool decodesOnWorker = false;

    // A decoded answer, or the ResponseDecodingError when the body does not decode.
    struct Decoded {
        std::shared_ptr<ResponseBase> response;
        ErrorPtr error;
    };
    // Decodes the body of a successful answer. Reads nothing but `response` and the request's
    // type: safe on any thread.
    virtual Decoded decode(const DataResponse& response) const = 0;
    // Runs the response adapters over a decoded answer and hands it to onSuccess. Main thread.
    virtual void deliver(const std::shared_ptr<ResponseBase>& decoded, const DataResponse& response) = 0;
    // decode() then deliver(). Returns the ResponseDecodingError, and delivers nothing, when the
    // body does not decode.
    ErrorPtr processSuccess(const DataResponse& response);
    // Delivers a failure to onFailure: the answer's header fields, no data, no adapters.
    void processFailure(const DataResponse& response, const ErrorPtr& error);
};

template <typename T>
class Request : public RequestBase {
  public:
    using SuccessCallback = std::function<void(std::shared_ptr<Response<T>>)>;

    explicit Request(std::shared_ptr<const EndpointProtocol> endpoint) : RequestBase(std::move(endpoint)) {}
    template <typename E, typename = std::enable_if_t<std::is_base_of_v<EndpointProtocol, E>>>
    explicit Request(E endpoint) : RequestBase(std::make_shared<E>(std::move(endpoint))) {}

    SuccessCallback onSuccess;

    Decoded decode(const DataResponse& raw) const override;
    void deliver(const std::shared_ptr<ResponseBase>& decoded, const DataResponse& raw) override;
};

// Runs adapters over requests and answers.
class Pipeline {
  public:
    static void runThroughPipeline(std::shared_ptr<RequestBase>& request,
                                   const std::vector<std::shared_ptr<RequestAdapterExtension>>& adapters);
    static void runThroughPipeline(std::shared_ptr<ResponseBase>& response, const DataResponse& raw,
                                   const std::vector<std::shared_ptr<ResponseAdapterExtension>>& adapters);
};

template <typename T>
RequestBase::Decoded Request<T>::decode(const DataResponse& raw) const {
    auto response = std::make_shared<Response<T>>();
    response->headers = raw.headers;
    try {
        response->data = DataDecoder<T>::decode(raw.data);
    } catch (const ResponseDecodingError& error) {
        return {nullptr, std::make_shared<ResponseDecodingError>(error)};
    } catch (const std::exception& error) {
        // A model that gave up in another way: still an answer that does not decode.
        return {nullptr, std::make_shared<ResponseDecodingError>(ResponseDecodingError::Kind::invalidContent,
                                                                 error.what())};
    }
    return {std::move(response), nullptr};
}

template <typename T>
void Request<T>::deliver(const std::shared_ptr<ResponseBase>& decoded, const DataResponse& raw) {
    std::shared_ptr<ResponseBase> adapted = decoded;
    Pipeline::runThroughPipeline(adapted, raw, responseAdapters);
    if (onSuccess) {
        auto typed = std::dynamic_pointer_cast<Response<T>>(adapted);
        onSuccess(typed ? std::move(typed) : std::static_pointer_cast<Response<T>>(decoded));
    }
}

}  // namespace BackendClientKit
