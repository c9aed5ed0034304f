#pragma once

#include <memory>

#include "BackendClientKit/ExceptionMapExtension.h"
#include "BackendClientKit/HttpSession.h"
#include "BackendClientKit/Request.h"

namespace BackendClientKit {

// Sends requests through an HTTP session and turns the final exchange into exactly one callback:
// success with a decoded answer; or failure with an error that is a ClientAPIException, or what
// the exception mapper returns. A successful answer that does not decode is a failure too.
// Held by std::shared_ptr; answers that arrive after it is gone are dropped.
class NetworkSession : public std::enable_shared_from_this<NetworkSession> {
  public:
    // A null mapper passes the HTTP client's error on unchanged.
    NetworkSession(std::shared_ptr<HttpSession> sessionManager,
                   std::shared_ptr<ExceptionMapExtension> exceptionMapper);

    const std::shared_ptr<HttpSession> sessionManager;
    const std::shared_ptr<ExceptionMapExtension> exceptionMapper;

    // May be called from any thread; the answer arrives on the main thread.
    void performRequest(std::shared_ptr<RequestBase> request);
    // Main thread. A request that decodes on a worker is decoded on the library's worker queue
    // and delivered on a later turn of the main loop, if this session still exists then.
    void process(const DataResponse& response, const std::shared_ptr<RequestBase>& request);

  private:
    void decodeOnWorker(const DataResponse& response, std::shared_ptr<RequestBase> request);
    void finishSuccess(const DataResponse& response, const std::shared_ptr<RequestBase>& request,
                       const RequestBase::Decoded& decoded);
    // The error as the exception mapper makes it (unchanged without a mapper).
    ErrorPtr mapped(const DataResponse& response, const RequestBase& request, const ErrorPtr& error) const;
};

}  // namespace BackendClientKit
