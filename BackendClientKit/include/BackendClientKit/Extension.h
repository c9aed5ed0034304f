#pragma once

#include <functional>
#include <memory>

#include "BackendClientKit/HttpTypes.h"

namespace BackendClientKit {

class RequestBase;
class ResponseBase;
class HttpTask;

// Marker of every member of a manager's extensions list. A member takes its roles from the
// refinements below it implements (several are allowed); one with none is carried and ignored.
// Extensions are held by std::shared_ptr.
class Extension : public std::enable_shared_from_this<Extension> {
  public:
    virtual ~Extension() = default;
};

// Runs on every request a manager performs, in list order, on the caller's thread. It may change
// the request in place or put another request in its place (that one is sent, with its callbacks).
class RequestAdapterExtension : public virtual Extension {
  public:
    virtual void adaptRequest(std::shared_ptr<RequestBase>& request) = 0;
};

// Adapts the decoded answer of the requests it registered on. Its default request adaptation
// registers the adapter itself on the request, so that putting one in a manager's extensions
// list makes it see every answer of that manager. Runs on the main thread.
class ResponseAdapterExtension : public RequestAdapterExtension {
  public:
    void adaptRequest(std::shared_ptr<RequestBase>& request) override;
    virtual void adaptResponse(std::shared_ptr<ResponseBase>& response, const DataResponse& raw) = 0;
};

// Decides whether a failed request is sent again. `retry` gives the request's retry count (0 at
// the first failure) and its HTTP answer; `exception` is the mapped ClientAPIException when the
// mapper gave one, else the HTTP client's error. `completion(retry, delaySeconds)` must be called
// exactly once, on any thread, now or later.
class RequestRetryExtension : public virtual Extension {
  public:
    using Completion = std::function<void(bool retry, double delaySeconds)>;
    virtual void shouldRetry(const std::shared_ptr<HttpTask>& retry, const ErrorPtr& exception,
                             Completion completion) = 0;
};

}  // namespace BackendClientKit
