#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendClientKit/Configuration.h"
#include "BackendClientKit/Extension.h"
#include "BackendClientKit/HttpTypes.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace BackendClientKit {

class RequestBase;
class HttpSession;

// One request in the hands of an HttpSession, from the first send to the final answer: the same
// object across resends. Main thread only.
class HttpTask {
  public:
    std::uint64_t identifier() const { return identifier_; }
    // How many times it has been sent again (0 until the first resend).
    int retryCount() const { return retryCount_; }
    // The request as last sent (after the interceptor's adaptation); none when it could not be built.
    const std::optional<URLRequest>& urlRequest() const { return urlRequest_; }
    // The latest exchange: HTTP status and headers (none without an HTTP answer), body, error.
    const DataResponse& response() const { return response_; }
    // Replaces the error the request will end with (the token renewal's refusal).
    void setError(ErrorPtr error) { response_.error = std::move(error); }
    const std::shared_ptr<RequestBase>& source() const { return source_; }

    // Whether the request was already sent again after a token renewal; such a request is never
    // parked a second time.
    bool wasResentAfterRenewal() const { return resentAfterRenewal_; }
    void markResentAfterRenewal() { resentAfterRenewal_ = true; }

  private:
    friend class HttpSession;
    std::uint64_t identifier_ = 0;
    int retryCount_ = 0;
    bool resentAfterRenewal_ = false;
    std::optional<URLRequest> urlRequest_;
    DataResponse response_;
    std::shared_ptr<RequestBase> source_;
    std::function<void(const std::shared_ptr<HttpTask>&)> completion_;
    QNetworkReply* reply_ = nullptr;
    std::uint64_t timer_ = 0;
    ErrorPtr forcedError_;  // set when the session itself ends the exchange (time-out)
    bool finished_ = false;
};

// The session's request adapter and request retrier.
class HttpInterceptor {
  public:
    virtual ~HttpInterceptor() = default;
    // Called before each send and each resend; may change the request.
    virtual void adapt(URLRequest& request) = 0;
    // Called for each failed exchange (transport failure or status outside 200...299);
    // `completion(retry, delaySeconds)` must be called exactly once, on any thread.
    virtual void shouldRetry(const std::shared_ptr<HttpTask>& task, const ErrorPtr& error,
                             RequestRetryExtension::Completion completion) = 0;
};

// Observes what a session does (diagnostics and tests). Main thread.
class HttpEventMonitor {
  public:
    virtual ~HttpEventMonitor() = default;
    virtual void requestWillSend(const HttpTask& /*task*/, const URLRequest& /*request*/) {}
    virtual void requestDidReceive(const HttpTask& /*task*/, const DataResponse& /*response*/) {}
};

// The HTTP client session over QNetworkAccessManager on the main thread. Every request gets the
// session's default headers for each name it does not carry itself. Status validation: only
// 200...299 is success. Time-outs and resend delays run on the configuration's scheduler.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    using Completion = std::function<void(const std::shared_ptr<HttpTask>&)>;

    // The session factory: default headers from `configuration` (computed now, fixed for the
    // session's life), trust of the configuration's extra CA file, and the interceptor as adapter
    // and retrier (none: neither).
    static std::shared_ptr<HttpSession> make(const Configuration& configuration,
                                             std::shared_ptr<HttpInterceptor> interceptor);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Sends `request` (built with asURLRequest()); `completion` runs once on the main thread with
    // the task, whose response() holds the final exchange. May be called from any thread.
    void send(std::shared_ptr<RequestBase> request, Completion completion);

    const HeaderMap& defaultHeaders() const { return defaultHeaders_; }
    const std::shared_ptr<HttpInterceptor>& interceptor() const { return interceptor_; }
    void addEventMonitor(std::shared_ptr<HttpEventMonitor> monitor);

    // "Accept-Encoding", "Accept-Language", "User-Agent" and "X-Identity" (empty when unset).
    static HeaderMap defaultHeaders(const Configuration& configuration);
    // At most the first 6 languages, "<language>;q=<1.0 - 0.1 i>" joined with ", "; "" for none.
    static std::string languageHeader(const std::vector<std::string>& preferredLanguages);
    // "<executable>/<short version> (<identifier>; build:<build>; <system>) <client>/<version>",
    // each missing information value read as "Unknown".
    static std::string userAgent(const platform::Bundle& bundle);
    // The running system as "<kernel name> <major>.<minor>.<patch>" ("Linux 6.1.0" for
    // "6.1.0-18-amd64").
    static std::string systemDescription();
    // The system's preferred languages, as "Accept-Language" language tags.
    static std::vector<std::string> systemPreferredLanguages();

  private:
    HttpSession(const Configuration& configuration, std::shared_ptr<HttpInterceptor> interceptor);
    void start(const std::shared_ptr<HttpTask>& task);
    void onFinished(const std::shared_ptr<HttpTask>& task, QNetworkReply* reply, ErrorPtr forcedError);
    // Inflates a compressed body in place; a body that does not inflate, or inflates past `limit`
    // bytes, becomes the exchange's error. Any thread.
    static void inflateBody(DataResponse& response, bool gzip, std::size_t limit);
    // The exchange's final answer (statuses outside 200...299 become errors): retried or finished.
    void received(const std::shared_ptr<HttpTask>& task, DataResponse response);
    void onFailed(const std::shared_ptr<HttpTask>& task);
    void finish(const std::shared_ptr<HttpTask>& task);
    QNetworkAccessManager& network();

    HeaderMap defaultHeaders_;
    std::shared_ptr<HttpInterceptor> interceptor_;
    platform::Scheduler& scheduler_;
    std::size_t maximumInflatedBodySize_;
    std::vector<std::shared_ptr<HttpEventMonitor>> monitors_;
    std::unique_ptr<QNetworkAccessManager> network_;
    struct Tls;
    std::unique_ptr<Tls> tls_;
    std::vector<std::shared_ptr<HttpTask>> inFlight_;
};

}  // namespace BackendClientKit
