/*
 * Sends requests through Qt's network stack and carries each one through retries to a single
 * completion. A task runs from send() to start(), then onFinished() when the reply ends or times
 * out, then received(), which either finishes it or asks the interceptor about another round. Task
 * state changes on the main thread only, which is why no lock guards it; just inflating large
 * bodies moves to a worker and comes back. Callbacks hold the session weakly, so it can go away
 * while exchanges are running.
 */
#include "BackendClientKit/HttpSession.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QtGlobal>

#include <zlib.h>

#include <optional>
#include <string>
#include <variant>

#include "BackendClientKit/Errors.h"
#include "BackendClientKit/Request.h"
#include "WorkerQueue.h"
#include "bundle/Bundle.h"
#include "dispatch/DispatchQueue.h"
#include "time/Scheduler.h"

namespace BackendClientKit {
namespace {

// Shared by all sessions, so a task's identifier is unique within the process.
std::atomic<std::uint64_t> gNextTaskId{1};

// The exchange failed below HTTP: no answer, or the connection broke while the body came in.
bool isTransportError(QNetworkReply::NetworkError error) {
    // Qt numbers its errors in groups: network and proxy errors come before ContentAccessDenied,
    // errors that stem from an HTTP status from there on. A 404 is therefore no transport error.
    // ProtocolFailure lies outside the range and is added by hand.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolFailure;
}

HttpError::Kind classify(QNetworkReply::NetworkError error, bool hadStatus) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::UnknownNetworkError:
            return HttpError::Kind::connectionFailed;
        case QNetworkReply::RemoteHostClosedError:
            // A status means that the answer had begun, so the body was cut off; without one the
            // connection was lost before any answer.
            return hadStatus ? HttpError::Kind::truncatedAnswer : HttpError::Kind::connectionLost;
        case QNetworkReply::TimeoutError:
            return HttpError::Kind::timedOut;
        case QNetworkReply::OperationCanceledError:
            return HttpError::Kind::cancelled;
        case QNetworkReply::SslHandshakeFailedError:
            return HttpError::Kind::tlsFailure;
        default:
            return hadStatus ? HttpError::Kind::truncatedAnswer : HttpError::Kind::other;
    }
}

// Bodies with "Content-Encoding: gzip" or "deflate" (we ask for gzip ourselves, so Qt leaves the
// body as it came), inflated to at most `limit` bytes: a small body may inflate to gigabytes.
enum class InflateFailure { corrupt, tooLarge };
std::variant<Bytes, InflateFailure> inflate(const Bytes& body, bool gzip, std::size_t limit) {
    z_stream stream{};
    // Adding 16 makes zlib expect a gzip wrapper; plain MAX_WBITS expects the zlib wrapper that
    // HTTP calls "deflate". A stream with the wrong wrapper ends as corrupt.
    if (inflateInit2(&stream, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) return InflateFailure::corrupt;
    Bytes out;
    // The room grows by doubling: appending piece by piece to a QByteArray copies it each time.
    // A gzip body ends with its inflated size (modulo 2^32), a good first guess as long as it is
    // within what the body can inflate to (deflate shrinks by at most 1032 to 1) and the limit.
    if (gzip && body.size() >= 4) {
        const auto* tail = reinterpret_cast<const unsigned char*>(body.constData() + body.size() - 4);
        const std::size_t stated = std::size_t{tail[0]} | (std::size_t{tail[1]} << 8) |
                                   (std::size_t{tail[2]} << 16) | (std::size_t{tail[3]} << 24);
        const std::size_t possible = static_cast<std::size_t>(body.size()) * 1032;
        // A body of 1000 bytes that claims to inflate to 4 GB reserves at most 1,032,000 bytes
        // here. The stated size is only a hint and does not decide when inflating stops.
        out.reserve(static_cast<qsizetype>(std::min({stated, possible, limit})));
    }
    // zlib's interface takes a pointer to non-const input but does not write through it, so the
    // shared buffer stays unchanged.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = static_cast<uInt>(body.size());
    char buffer[16384];
    int status = Z_OK;
    bool tooLarge = false;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = ::inflate(&stream, Z_NO_FLUSH);
        // Input that ends too early makes zlib report Z_BUF_ERROR once it can make no progress.
        // That ends the loop, and the body counts as corrupt.
        if (status != Z_OK && status != Z_STREAM_END) break;
        const std::size_t produced = sizeof buffer - stream.avail_out;
        // Tested before appending, so the output never grows past the limit. A body of exactly
        // `limit` bytes passes.
        if (static_cast<std::size_t>(out.size()) + produced > limit) {
            tooLarge = true;
            break;
        }
        const qsizetype needed = out.size() + static_cast<qsizetype>(produced);
        // Taking the larger value covers the start, when the capacity may be 0 and doubling it
        // would not help.
        if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
        out.append(buffer, static_cast<qsizetype>(produced));
    }
    inflateEnd(&stream);
    if (tooLarge) return InflateFailure::tooLarge;
    if (status != Z_STREAM_END) return InflateFailure::corrupt;
    return out;
}

}  // namespace

// The TLS settings are made at the first request: the first QSslConfiguration loads Qt's TLS
// backend and initialises OpenSSL, which a session made at start need not wait for. Made and used
// on the main thread only (start()).
struct HttpSession::Tls {
    std::optional<std::string> caCertificatesFile;
    // Kept once made, so later changes to Qt's default configuration or to the certificate file do
    // not reach this session.
    std::optional<QSslConfiguration> made;

    const QSslConfiguration& configuration() {
        if (!made) {
            made = QSslConfiguration::defaultConfiguration();
            if (caCertificatesFile) {
                const auto authorities =
                    QSslCertificate::fromPath(QString::fromStdString(*caCertificatesFile), QSsl::Pem);
                // The file's certificates are added to the default ones and do not replace them. A
                // file that yields none leaves the defaults as they are.
                if (!authorities.isEmpty()) made->addCaCertificates(authorities);
            }
        }
        return *made;
    }
};

// The session has to be owned by a shared_ptr, because send() and the callbacks call
// shared_from_this() and weak_from_this().
std::shared_ptr<HttpSession> HttpSession::make(const Configuration& configuration,
                                               std::shared_ptr<HttpInterceptor> interceptor) {
    return std::shared_ptr<HttpSession>(new HttpSession(configuration, std::move(interceptor)));
}

// The scheduler is kept as a reference and must outlive the session. Only the path of the
// certificate file is noted here; it is read at the first request.
HttpSession::HttpSession(const Configuration& configuration, std::shared_ptr<HttpInterceptor> interceptor)
    : defaultHeaders_(defaultHeaders(configuration)),
      interceptor_(std::move(interceptor)),
      scheduler_(configuration.effectiveScheduler()),
      maximumInflatedBodySize_(configuration.maximumInflatedBodySize),
      tls_(std::make_unique<Tls>()) {
    tls_->caCertificatesFile = configuration.caCertificatesFile;
}

// Cancels the time-outs and retry delays still pending. The completions of tasks in flight are not
// called.
HttpSession::~HttpSession() {
    for (const auto& task : inFlight_) {
        if (task->timer_ != 0) scheduler_.cancel(task->timer_);
    }
    // The network access manager lives on the main thread; let its loop delete it (and with it any
    // reply still running). Their completions check this session and find it gone.
    if (network_) network_.release()->deleteLater();
}

// Made on first use, because a Qt object belongs to the thread that creates it: start() calls this
// on the main thread, while the session itself may be made elsewhere.
QNetworkAccessManager& HttpSession::network() {
    if (!network_) {
        network_ = std::make_unique<QNetworkAccessManager>();
        // Requests carry the member's access token: follow redirects only within the same origin,
        // so that a redirect never hands the token to another host.
        network_->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *network_;
}

// The list has no lock and is walked on the main thread, so add monitors there or before the first
// request. They are called in the order in which they were added.
void HttpSession::addEventMonitor(std::shared_ptr<HttpEventMonitor> monitor) {
    monitors_.push_back(std::move(monitor));
}

void HttpSession::send(std::shared_ptr<RequestBase> request, Completion completion) {
    // May be called from any thread. Off the main thread the call posts itself there, holding the
    // session strongly so that it lives at least until the request has started.
    if (!platform::DispatchQueue::isMainThread()) {
        platform::DispatchQueue::main().async([self = shared_from_this(), request = std::move(request),
                                               completion = std::move(completion)]() mutable {
            self->send(std::move(request), std::move(completion));
        });
        return;
    }
    auto task = std::make_shared<HttpTask>();
    task->identifier_ = gNextTaskId++;
    task->source_ = std::move(request);
    task->completion_ = std::move(completion);
    // Comes before start(), which can finish the task at once when the request cannot be built;
    // finish() then removes it from the list again.
    inFlight_.push_back(task);
    start(task);
}

// Runs one exchange and is called again for each retry. The request is built and adapted afresh
// every time, so a retry can carry values that changed in between, such as a renewed token.
void HttpSession::start(const std::shared_ptr<HttpTask>& task) {
    if (task->finished_) return;
    URLRequest request;
    try {
        request = task->source_->asURLRequest();
    } catch (const HttpError& error) {
        // Nothing reaches the network and a resend could not do better.
        task->urlRequest_.reset();
        task->response_ = DataResponse{};
        task->response_.error = std::make_shared<HttpError>(error);
        // Goes straight to finish() and past received(), so neither the monitors nor the
        // interceptor hear of this failure.
        finish(task);
        return;
    }
    // emplace() leaves an existing entry alone: a header set by the request itself wins over the
    // default.
    for (const auto& [name, value] : defaultHeaders_) request.headers.emplace(name, value);
    // Runs after the defaults so that it can see and replace them, and before the monitors so that
    // they get the request as it goes out.
    if (interceptor_) interceptor_->adapt(request);
    task->urlRequest_ = request;
    for (const auto& monitor : monitors_) monitor->requestWillSend(*task, request);

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers) {
        networkRequest.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    }
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    networkRequest.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    networkRequest.setSslConfiguration(tls_->configuration());

    auto& nam = network();
    QNetworkReply* reply = nullptr;
    switch (request.method) {
        case HttpMethod::get:
            reply = nam.get(networkRequest);
            break;
        case HttpMethod::head:
            reply = nam.head(networkRequest);
            break;
        case HttpMethod::post:
            reply = nam.post(networkRequest, request.body);
            break;
        case HttpMethod::put:
            reply = nam.put(networkRequest, request.body);
            break;
        case HttpMethod::del:
            // deleteResource() has no parameter for a body, so a DELETE with one is sent as a
            // custom verb.
            reply = request.body.isEmpty() ? nam.deleteResource(networkRequest)
                                           : nam.sendCustomRequest(networkRequest, "DELETE", request.body);
            break;
        default:
            reply = nam.sendCustomRequest(
                networkRequest, QByteArray::fromStdString(methodName(request.method)), request.body);
            break;
    }
    task->reply_ = reply;
    task->forcedError_.reset();
    std::weak_ptr<HttpSession> weak = weak_from_this();
    // With the reply as context, the connection ends when the reply is deleted. The callback keeps
    // the task alive but not the session.
    QObject::connect(reply, &QNetworkReply::finished, reply, [weak, task, reply] {
        if (auto self = weak.lock()) self->onFinished(task, reply, nullptr);
    });
    // The time-out covers one exchange, not the whole task: each retry gets a new timer, and the
    // wait between retries does not count.
    task->timer_ = scheduler_.after(request.timeout, platform::DispatchQueue::main(), [weak, task, reply] {
        auto self = weak.lock();
        // Guards against a timer that fires when its exchange is already over and the task may be
        // using another reply.
        if (!self || task->reply_ != reply) return;
        // This timer has fired, so onFinished() must not try to cancel it.
        task->timer_ = 0;
        self->onFinished(
            task, reply,
            std::make_shared<HttpError>(HttpError::Kind::timedOut, "no answer within the time-out"));
    });
}

// Both ends of an exchange lead here, the reply's finished signal and the time-out. The first to
// arrive clears reply_, and the other then fails the comparison and does nothing.
void HttpSession::onFinished(const std::shared_ptr<HttpTask>& task, QNetworkReply* reply,
                             ErrorPtr forcedError) {
    if (task->reply_ != reply) return;  // an earlier exchange of this task, already handled
    task->reply_ = nullptr;
    if (task->timer_ != 0) {
        scheduler_.cancel(task->timer_);
        task->timer_ = 0;
    }
    if (forcedError) {
        // Abort emits finished() again; the reply no longer belongs to the task, so it is ignored.
        reply->abort();
    }
    // Deletion is put off because this may run inside the reply's own signal, and because status,
    // headers and body are still read from it below.
    reply->deleteLater();

    DataResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    Bytes body = forcedError ? Bytes() : reply->readAll();
    if (forcedError) {
        response.data = body;
        response.error = std::move(forcedError);
    } else if (!status.isValid() || isTransportError(error)) {
        // No HTTP answer, or the connection broke in the middle of one: nothing of it is trusted.
        response.data = body;
        response.error = std::make_shared<HttpError>(classify(error, status.isValid()),
                                                     reply->errorString().toStdString());
    } else {
        response.statusCode = status.toInt();
        HeaderMap headers;
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            auto [it, inserted] = headers.emplace(name.toStdString(), value.toStdString());
            // A header that occurs more than once is joined into one value: "a" and then "b"
            // become "a, b".
            if (!inserted) it->second += ", " + value.toStdString();
        }
        response.headers = std::move(headers);
        response.data = std::move(body);
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        // Any other encoding leaves the body as it arrived. Trimming and lower case above make "
        // GZIP" match as well.
        if (encoding == "gzip" || encoding == "deflate") {
            const bool gzip = encoding == "gzip";
            if (task->source_ && task->source_->decodesOnWorker) {
                // A body large enough to be decoded on a worker is inflated there too; the
                // exchange goes on on the main thread, if this session still exists then.
                std::weak_ptr<HttpSession> weak = weak_from_this();
                // The compressed body came from the main thread and is released there (freeing it
                // on a worker would tidy the main thread's memory there, under its lock).
                detail::workerQueue().async([weak, task, response = std::move(response), gzip,
                                             limit = maximumInflatedBodySize_]() mutable {
                    // This shares the bytes without copying them. Holding a second reference keeps
                    // inflateBody() from freeing them on the worker when it replaces the data.
                    Bytes compressed = response.data;
                    inflateBody(response, gzip, limit);
                    platform::DispatchQueue::main().async([weak, task = std::move(task),
                                                           response = std::move(response),
                                                           compressed = std::move(compressed)]() mutable {
                        if (auto self = weak.lock()) self->received(task, std::move(response));
                    });
                });
                // The block posted back to the main thread calls received(); going on from here
                // would deliver the response twice.
                return;
            }
            inflateBody(response, gzip, maximumInflatedBodySize_);
        }
    }
    received(task, std::move(response));
}

// Uses no session state, so it can run on a worker. The status code must be set, because both
// failures dereference it. A body past the limit is cleared, while a corrupt one stays in the data
// in its compressed form next to the error.
void HttpSession::inflateBody(DataResponse& response, bool gzip, std::size_t limit) {
    auto inflated = inflate(response.data, gzip, limit);
    if (auto* bytes = std::get_if<Bytes>(&inflated)) {
        response.data = std::move(*bytes);
    } else if (std::get<InflateFailure>(inflated) == InflateFailure::tooLarge) {
        response.data.clear();
        response.error = std::make_shared<HttpError>(
            HttpError::Kind::answerTooLarge,
            "compressed body inflates past " + std::to_string(limit) + " bytes", *response.statusCode);
    } else {
        response.error = std::make_shared<HttpError>(
            HttpError::Kind::truncatedAnswer, "compressed body does not inflate", *response.statusCode);
    }
}

void HttpSession::received(const std::shared_ptr<HttpTask>& task, DataResponse response) {
    // An error that is already there, for example from inflating, is kept and not replaced by one
    // for the status. Everything outside 200 to 299 is an error, including 304, but the body stays
    // so that the backend's message can be decoded later.
    if (!response.error && response.statusCode &&
        (*response.statusCode < 200 || *response.statusCode > 299)) {
        response.error = std::make_shared<HttpError>(HttpError::Kind::unacceptableStatus,
                                                     "status " + std::to_string(*response.statusCode),
                                                     *response.statusCode);
    }
    task->response_ = std::move(response);
    // Monitors see each exchange that got this far, including those that will be repeated.
    for (const auto& monitor : monitors_) monitor->requestDidReceive(*task, task->response_);

    // Without an interceptor nobody can ask for a retry, so an error ends the task at once.
    if (task->response_.error && interceptor_) {
        onFailed(task);
    } else {
        finish(task);
    }
}

void HttpSession::onFailed(const std::shared_ptr<HttpTask>& task) {
    std::weak_ptr<HttpSession> weak = weak_from_this();
    // Shared by all copies of the callback. It is atomic because the answer may come from any
    // thread, and exchange() lets exactly one caller through.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    interceptor_->shouldRetry(
        task, task->response_.error, [weak, task, answered](bool retry, double delaySeconds) {
            if (answered->exchange(true)) return;  // a retrier answered twice; the first answer holds
            // Queued even when the answer comes on the main thread, so a new exchange never starts
            // inside the interceptor's own call.
            platform::DispatchQueue::main().async([weak, task, retry, delaySeconds] {
                auto self = weak.lock();
                if (!self || task->finished_) return;
                if (!retry) {
                    self->finish(task);
                    return;
                }
                // Counted before the resend, so at the next failure the interceptor sees 1 after
                // the first retry and can move on to its next interval.
                ++task->retryCount_;
                if (delaySeconds <= 0) {
                    self->start(task);
                    return;
                }
                auto delay = std::chrono::duration_cast<platform::Duration>(
                    std::chrono::duration<double>(delaySeconds));
                // The wait uses the same timer_ as the time-out, which is free at this point, so
                // the destructor can cancel it as well.
                task->timer_ = self->scheduler_.after(delay, platform::DispatchQueue::main(), [weak, task] {
                    task->timer_ = 0;
                    if (auto s = weak.lock()) s->start(task);
                });
            });
        });
}

// The single exit for a task. The flag makes a second call harmless and also stops a retry that is
// still queued.
void HttpSession::finish(const std::shared_ptr<HttpTask>& task) {
    if (task->finished_) return;
    task->finished_ = true;
    std::erase(inFlight_, task);
    // Moved out before the call, so the task no longer holds the callback and whatever it
    // captured. A callback that refers to its own task would otherwise keep both alive.
    auto completion = std::move(task->completion_);
    task->completion_ = nullptr;
    if (completion) completion(task);
}

// Computed once when the session is made, so a later change of language or token in the
// configuration does not show in its requests.
HeaderMap HttpSession::defaultHeaders(const Configuration& configuration) {
    const auto languages =
        configuration.preferredLanguages ? *configuration.preferredLanguages : systemPreferredLanguages();
    const platform::Bundle& bundle =
        configuration.infoBundle != nullptr ? *configuration.infoBundle : platform::Bundle::main();
    return HeaderMap{
        {"Accept-Encoding", "gzip;q=1.0, compress;q=0.5"},
        {"Accept-Language", languageHeader(languages)},
        {"User-Agent", userAgent(bundle)},
        {"X-Identity", configuration.xIdentityToken.value_or("")},
    };
}

std::string HttpSession::languageHeader(const std::vector<std::string>& preferredLanguages) {
    std::string out;
    // At most six languages, so the weight does not fall below 0.5. {"de", "en"} gives "de;q=1.0,
    // en;q=0.9", and an empty list gives an empty text.
    const std::size_t count = std::min<std::size_t>(preferredLanguages.size(), 6);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        // 1.0, 0.9, … 0.5 with one decimal, computed in tenths to avoid rounding surprises.
        const int tenths = 10 - static_cast<int>(i);
        out +=
            preferredLanguages[i] + ";q=" + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    }
    return out;
}

std::string HttpSession::systemDescription() {
    // The running kernel's version as major.minor.patch ("6.1.0-18-amd64" gives "6.1.0").
    int parts[3] = {0, 0, 0};
    const QString kernel = QSysInfo::kernelVersion();
    int index = 0;
    for (const QString& piece : kernel.split('.')) {
        if (index == 3) break;
        QString digits;
        for (QChar c : piece) {
            if (!c.isDigit()) break;
            digits += c;
        }
        parts[index++] = digits.toInt();
        // Anything after the digits ends the version: "5.15rc1.3" gives 5.15.0, because the part
        // after "15rc1" is not looked at. Missing parts stay 0.
        if (digits.size() != piece.size()) break;
    }
    QString system = QSysInfo::kernelType();
    // The guard is needed because indexing an empty QString is not allowed. "linux" becomes
    // "Linux".
    if (!system.isEmpty()) system[0] = system[0].toUpper();
    return system.toStdString() + " " + std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]);
}

// Gives a text such as "App/1.2 (app.id; build:34; Linux 6.1.0) QtNetwork/" followed by the Qt
// version. Each key missing in the bundle appears as "Unknown", so the shape stays the same.
std::string HttpSession::userAgent(const platform::Bundle& bundle) {
    auto value = [&](const char* key) { return bundle.infoValue(key).value_or("Unknown"); };
    const std::string executable = value("CFBundleExecutable");
    const std::string shortVersion = value(platform::Bundle::kShortVersionKey);
    const std::string identifier = value(platform::Bundle::kIdentifierKey);
    const std::string build = value(platform::Bundle::kBuildKey);

    const std::string systemPart = systemDescription();
    // The version of Qt loaded at run time, which may differ from the one the program was built
    // with.
    const char* qtVersion = qVersion();
    const std::string clientPart = qtVersion != nullptr ? std::string("QtNetwork/") + qtVersion : "Unknown";

    return executable + "/" + shortVersion + " (" + identifier + "; build:" + build + "; " + systemPart +
           ") " + clientPart;
}

std::vector<std::string> HttpSession::systemPreferredLanguages() {
    std::vector<std::string> out;
    for (const QString& language : QLocale::system().uiLanguages()) {
        // "C" and "POSIX" name locales without a language and mean nothing in an Accept-Language
        // header. A system with only these gives an empty list.
        if (language == "C" || language == "POSIX" || language.isEmpty()) continue;
        out.push_back(language.toStdString());
    }
    return out;
}

}  // namespace BackendClientKit
