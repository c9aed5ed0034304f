#include "BackendClientKit/NetworkSession.h"

#include "BackendClientKit/ClientAPIException.h"
#include "WorkerQueue.h"
#include "dispatch/DispatchQueue.h"

namespace BackendClientKit {

NetworkSession::NetworkSession(std::shared_ptr<HttpSession> sessionManager,
                               std::shared_ptr<ExceptionMapExtension> exceptionMapper)
    : sessionManager(std::move(sessionManager)), exceptionMapper(std::move(exceptionMapper)) {}

void NetworkSession::performRequest(std::shared_ptr<RequestBase> request) {
    std::weak_ptr<NetworkSession> weak = weak_from_this();
    sessionManager->send(std::move(request), [weak](const std::shared_ptr<HttpTask>& task) {
        // A request in flight does not keep its session: when it has gone nothing is delivered.
        if (auto self = weak.lock()) self->process(task->response(), task->source());
    });
}

void NetworkSession::process(const DataResponse& response, const std::shared_ptr<RequestBase>& request) {
    if (!request) return;
    if (!response.error) {
        if (request->decodesOnWorker && platform::DispatchQueue::isMainThread()) {
            decodeOnWorker(response, request);
            return;
        }
        finishSuccess(response, request, request->decode(response));
        return;
    }
    if (clientAPICase(response.error)) {
        request->processFailure(response, response.error);
        return;
    }
    request->processFailure(response, mapped(response, *request, response.error));
}

void NetworkSession::decodeOnWorker(const DataResponse& response, std::shared_ptr<RequestBase> request) {
    std::weak_ptr<NetworkSession> weak = weak_from_this();
    detail::workerQueue().async([weak, response, request = std::move(request)]() mutable {
        auto decoded = request->decode(response);
        // The request and what it decoded move on to the main thread: the callbacks it holds are
        // released there, and the worker keeps nothing of the answer. The body goes back to a
        // worker to be released: freeing megabytes can make the allocator tidy the memory the
        // decoding used, which would cost the main thread tens of milliseconds.
        platform::DispatchQueue::main().async([weak, response = std::move(response),
                                               request = std::move(request),
                                               decoded = std::move(decoded)]() mutable {
            if (auto self = weak.lock()) self->finishSuccess(response, request, decoded);
            detail::workerQueue().async([body = std::move(response.data)] {});
        });
    });
}

void NetworkSession::finishSuccess(const DataResponse& response, const std::shared_ptr<RequestBase>& request,
                                   const RequestBase::Decoded& decoded) {
    // An answer that does not decode is a failure, never a success without data.
    if (decoded.error) {
        request->processFailure(response, mapped(response, *request, decoded.error));
        return;
    }
    request->deliver(decoded.response, response);
}

ErrorPtr NetworkSession::mapped(const DataResponse& response, const RequestBase& request,
                                const ErrorPtr& error) const {
    if (!exceptionMapper) return error;
    return exceptionMapper->mapException(request.endpoint.get(), response.receivedBody(), response.statusCode,
                                         error);
}

}  // namespace BackendClientKit
