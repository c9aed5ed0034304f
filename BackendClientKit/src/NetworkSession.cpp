#include "BackendClientKit/NetworkSession.h"

#include "BackendClientKit/ClientAPIException.h"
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
    auto map = [&](const ErrorPtr& error) -> ErrorPtr {
        if (!exceptionMapper) return error;
        return exceptionMapper->mapException(request->endpoint.get(), response.receivedBody(),
                                             response.statusCode, error);
    };
    if (!response.error) {
        // An answer that does not decode is a failure, never a success without data.
        if (ErrorPtr decodingError = request->processSuccess(response)) {
            request->processFailure(response, map(decodingError));
        }
        return;
    }
    if (clientAPICase(response.error)) {
        request->processFailure(response, response.error);
        return;
    }
    request->processFailure(response, map(response.error));
}

}  // namespace BackendClientKit
