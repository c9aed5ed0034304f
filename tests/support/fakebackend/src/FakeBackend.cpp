/*
 * Answers real TLS requests from scripts kept in memory. The constructor makes the certificates,
 * registers one route function, binds a port and starts the listening thread, in that order. From
 * then on server threads run Impl::serve while the test thread fills the scripts and reads the
 * records, and both sides meet in Impl under one mutex. serve records the request, picks an
 * answer, waits if that answer is held, then sends it whole, cuts it short or shuts the socket
 * down. The destructor wakes held requests before it stops the server and joins the thread.
 */
#include "fakebackend/FakeBackend.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "fakebackend/TestPki.h"

namespace fakebackend {
namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts matter too: tolower is undefined for a negative char.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string urlDecode(std::string_view text) {
    return httplib::detail::decode_url(std::string(text), /*convert_plus_to_space=*/true);
}

// Shuts down the server side of the connection from 127.0.0.1:`peerPort` to our `localPort`
// (every accepted connection when `peerPort` is 0). cpp-httplib does not hand out its sockets, so
// they are found among the process's descriptors.
void shutdownConnection(int localPort, int peerPort) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_in local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // Fails for descriptors that are not sockets, such as files and the directory stream being
        // read here.
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &localLength) != 0)
            continue;
        // Fails for the listening socket, which has the same local port but no peer, so only
        // accepted connections get past this point.
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        if (local.sin_family != AF_INET || peer.sin_family != AF_INET) continue;
        // A client in the same process shows up here as well, with the ports swapped. With the
        // server on 40000 and the client on 51000, the server's end has local 40000 and peer
        // 51000, and only that end matches. The descriptor is shut down but not closed, because
        // cpp-httplib still owns it.
        if (ntohs(local.sin_port) == localPort && (peerPort == 0 || ntohs(peer.sin_port) == peerPort)) {
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

// Splits at "&", then at the first "=" of each piece, and decodes only afterwards, so an encoded
// separator stays part of its value. "a=1&&b" gives a with "1" and b with an empty value; the
// empty piece between the two "&" is skipped.
std::multimap<std::string, std::string> RecordedRequest::formFields() const {
    std::multimap<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos) end = body.size();
        std::string_view pair(body.data() + start, end - start);
        std::size_t eq = pair.find('=');
        if (!pair.empty()) {
            fields.emplace(urlDecode(pair.substr(0, eq)),
                           eq == std::string_view::npos ? std::string() : urlDecode(pair.substr(eq + 1)));
        }
        start = end + 1;
    }
    return fields;
}

std::vector<std::string> RecordedRequest::queryValues(const std::string& name) const {
    std::vector<std::string> values;
    // A multimap keeps equal keys in insertion order, so repeated parameters come back in the
    // order they were added.
    auto [begin, end] = queryParameters.equal_range(name);
    for (auto it = begin; it != end; ++it) values.push_back(it->second);
    return values;
}

Answer Answer::json(std::string body, int status) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

// error(401, 1001, "expired") gives status 401 and {"errors":{"code":1001,"message":"expired"}}.
// An empty but present message still writes the key.
Answer Answer::error(int status, long long code, std::optional<std::string> message) {
    nlohmann::json errors = {{"code", code}};
    if (message) errors["message"] = *message;
    return json(nlohmann::json{{"errors", errors}}.dump(), status);
}

Answer Answer::raw(std::string body, int status, std::string contentType) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

Answer Answer::dropConnection() {
    Answer a;
    a.mode = Mode::dropConnection;
    return a;
}

Answer Answer::truncated(std::string body, std::size_t declaredLength) {
    Answer a = json(std::move(body));
    a.mode = Mode::truncated;
    // The declared length is at least one more than the body, or the answer would be complete. An
    // 8-byte body declared as 5 is announced as 9; declared as 4096 it stays 4096.
    a.declaredLength = std::max(declaredLength, a.body.size() + 1);
    return a;
}

// Works on a copy, so calls can be chained and one Answer can serve as the base for several
// variants.
Answer Answer::held() const {
    Answer a = *this;
    a.hold = true;
    return a;
}

Answer Answer::withHeader(std::string name, std::string value) const {
    Answer a = *this;
    a.headers.emplace_back(std::move(name), std::move(value));
    return a;
}

struct FakeBackend::Impl {
    // Declared first and so destroyed last, after the server and the PKI whose files lie in it.
    TemporaryDirectory directory{"fakebackend"};
    std::unique_ptr<TestPki> pki;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    // Guards the scripts, the records and the hold state below. The port is set before the server
    // thread starts and does not change afterwards, so it is read without the lock.
    mutable std::mutex mutex;
    std::condition_variable released;
    // Counts the calls of releaseHeld(). A held request waits for the count to move on from the
    // value it saw, so a release frees those already waiting and not those that come later.
    std::uint64_t releaseGeneration = 0;
    bool stopping = false;
    std::size_t held = 0;
    // Keyed by method and path, compared exactly and case-sensitively.
    std::map<std::pair<std::string, std::string>, std::deque<Answer>> queued;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    std::vector<RecordedRequest> records;

    void serve(const httplib::Request& request, httplib::Response& response);
};

void FakeBackend::Impl::serve(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    auto question = request.target.find('?');
    if (question != std::string::npos) record.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        // cpp-httplib adds these itself; they were not sent.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        record.headers.emplace_back(name, value);
    }
    record.body = request.body;
    for (const auto& [name, value] : request.params) record.queryParameters.emplace(name, value);

    Answer answer;
    Handler handler;
    {
        std::lock_guard guard(mutex);
        // Recorded under the same lock that picks the answer, so the order of records is also the
        // order in which queued answers are used up. A held request is therefore visible in
        // requests() while it still waits.
        records.push_back(record);
        auto key = std::make_pair(record.method, record.path);
        auto q = queued.find(key);
        // A used-up queue stays in the map, so emptiness is checked as well before falling through
        // to the handler.
        if (q != queued.end() && !q->second.empty()) {
            answer = std::move(q->second.front());
            q->second.pop_front();
        } else if (auto h = handlers.find(key); h != handlers.end()) {
            handler = h->second;
        } else {
            answer = Answer::error(404, 404, "no scripted answer for " + record.method + " " + record.path);
        }
    }
    // Runs on a copy of the handler and outside the lock, so a handler may call enqueue() or
    // requests() without deadlock. Handlers can run on several server threads at once and must
    // guard their own shared state.
    if (handler) answer = handler(record);

    if (answer.hold) {
        std::unique_lock lock(mutex);
        // The count goes up and the generation is read under one lock, so once a test sees
        // heldCount() reach 1, its next releaseHeld() is sure to free that request.
        ++held;
        const auto generation = releaseGeneration;
        released.wait(lock, [&] { return stopping || releaseGeneration != generation; });
        --held;
    }

    switch (answer.mode) {
        case Answer::Mode::dropConnection:
            shutdownConnection(port, request.remote_port);
            response.status = 500;  // never reaches the client: the socket is already shut down
            return;
        case Answer::Mode::truncated: {
            response.status = answer.status;
            // The provider is called after serve has returned, so it shares ownership of the body
            // instead of referring to the local answer.
            auto body = std::make_shared<std::string>(answer.body);
            response.set_content_provider(answer.declaredLength, answer.contentType,
                                          [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset == 0) sink.write(body->data(), body->size());
                                              return false;  // abort: the connection closes short
                                          });
            return;
        }
        case Answer::Mode::normal:
            break;
    }
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    response.set_content(answer.body, answer.contentType);
}

FakeBackend::FakeBackend() : impl_(std::make_unique<Impl>()) {
    impl_->pki = std::make_unique<TestPki>(impl_->directory.path() / "pki");
    auto issued = impl_->pki->issueServerCertificate("fakebackend", {"127.0.0.1"}, {"localhost"});
    impl_->server =
        std::make_unique<httplib::SSLServer>(issued.certificateFile.c_str(), issued.privateKeyFile.c_str());
    if (!impl_->server->is_valid()) throw std::runtime_error("FakeBackend: TLS server set-up failed");
    // The lambdas keep this raw pointer. It stays valid because Impl lives on the heap and the
    // destructor joins the server thread before Impl is destroyed.
    Impl* impl = impl_.get();
    auto route = [impl](const httplib::Request& request, httplib::Response& response) {
        impl->serve(request, response);
    };
    const char* any = R"(/.*)";
    impl_->server->Get(any, route);
    impl_->server->Post(any, route);
    impl_->server->Put(any, route);
    impl_->server->Patch(any, route);
    impl_->server->Delete(any, route);
    impl_->server->Options(any, route);
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("FakeBackend: cannot bind 127.0.0.1");
    impl_->thread = std::thread([impl] { impl->server->listen_after_bind(); });
    // httplib's stop() ends only a server that already runs: one stopped before its thread got
    // there would listen for ever, and a test that skips destroys its backend at once.
    while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
    {
        // Set under the lock so that a request cannot check the condition, miss the notification
        // and then sleep on, which would block the join below.
        std::lock_guard guard(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->server->stop();
    // Workers wait on idle keep-alive connections for seconds; end those connections now.
    shutdownConnection(impl_->port, 0);
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeBackend::port() const {
    return impl_->port;
}
std::string FakeBackend::baseUrl() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port);
}
std::string FakeBackend::url(const std::string& path) const {
    return baseUrl() + path;
}
const std::filesystem::path& FakeBackend::caCertificateFile() const {
    return impl_->pki->caCertificateFile();
}

void FakeBackend::enqueue(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard guard(impl_->mutex);
    impl_->queued[{method, path}].push_back(std::move(answer));
}

void FakeBackend::setHandler(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard guard(impl_->mutex);
    impl_->handlers[{method, path}] = std::move(handler);
}

void FakeBackend::reset() {
    // Called before the lock is taken, since releaseHeld() locks the same non-recursive mutex.
    // Requests freed here already have their answers, so clearing the scripts does not change what
    // they send.
    releaseHeld();
    std::lock_guard guard(impl_->mutex);
    impl_->queued.clear();
    impl_->handlers.clear();
    impl_->records.clear();
}

// Returns a copy, so the test can go through it while server threads add further records.
std::vector<RecordedRequest> FakeBackend::requests() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->records;
}

std::vector<RecordedRequest> FakeBackend::requests(const std::string& method, const std::string& path) const {
    std::lock_guard guard(impl_->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->records) {
        if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
}

std::size_t FakeBackend::heldCount() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->held;
}

// Does not wait for the freed requests: heldCount() falls only as each one wakes up. With nothing
// held, the call has no effect on later requests.
void FakeBackend::releaseHeld() {
    {
        std::lock_guard guard(impl_->mutex);
        ++impl_->releaseGeneration;
    }
    impl_->released.notify_all();
}

}  // namespace fakebackend
