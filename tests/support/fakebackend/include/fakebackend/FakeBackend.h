#pragma once

// FakeBackend: a scripted HTTPS backend on 127.0.0.1 for tests of backend clients.
//
// It listens on an ephemeral port with a certificate from its own test CA (made when the backend
// starts); clients trust caCertificateFile() through their configuration, verification stays on.
// The server runs on its own threads; everything here is safe to call from the test thread.
// Each request is answered from the script of its method and path (the path without the query):
//   1. the next queued answer (enqueue), each used once, first in first out;
//   2. else the route's handler (setHandler), called for every request;
//   3. else 404 with the backend's error object and code 404.
// Every request is recorded (method, path, raw query, decoded query, headers, body) in arrival
// order, before it is answered.
//
//   fakebackend::FakeBackend backend;
//   config.caCertificatesFile = backend.caCertificateFile().string();
//   config.baseAPIUrl = backend.url("/v1");
//   backend.enqueue("GET", "/v1/users/current", Answer::json(R"({"id":1})"));
//   backend.enqueue("GET", "/v1/users/current", Answer::error(401, 1001, "expired"));
//   backend.enqueue("POST", "/v1/tokens/renew", Answer::json("{}").held());  // waits for release
//   backend.setHandler("GET", "/v1/slow", [](const RecordedRequest& r) {
//       return r.header("Authorization") ? Answer::json("[]") : Answer::error(401, 1001);
//   });
//   backend.enqueue("GET", "/v1/x", Answer::dropConnection());   // closes without answering
//   backend.enqueue("GET", "/v1/x", Answer::truncated(R"({"id":1})", 4096));
//   ... run the client ...
//   EXPECT_EQ(backend.requests("GET", "/v1/users/current").size(), 2u);
//   backend.releaseHeld();                                     // held answers go out now
//
// cpp-httplib drops request headers whose value is empty and percent-decodes header values; use
// a raw capture (a plain QTcpServer, for example) where a test needs the exact header bytes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fakebackend {

struct RecordedRequest {
    std::string method;
    std::string path;   // decoded, without the query
    std::string query;  // raw, as sent, without "?"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::multimap<std::string, std::string> queryParameters;  // decoded

    // The first header of that name (case-insensitive); none when absent.
    std::optional<std::string> header(std::string_view name) const;
    // The body decoded as an application/x-www-form-urlencoded form.
    std::multimap<std::string, std::string> formFields() const;
    // The values of one decoded query parameter, in order.
    std::vector<std::string> queryValues(const std::string& name) const;
};

struct Answer {
    enum class Mode {
        normal,
        dropConnection,  // the connection is shut down before any byte of an answer
        truncated,       // status line and headers announce declaredLength, fewer bytes follow
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    Mode mode = Mode::normal;
    std::size_t declaredLength = 0;  // truncated only
    bool hold = false;               // wait for releaseHeld() (or stop) before answering

    static Answer json(std::string body, int status = 200);
    // {"errors":{"code":<code>,"message":<message>}} (no message key without one).
    static Answer error(int status, long long code, std::optional<std::string> message = std::nullopt);
    // Any bytes with any content type (HTML error pages, garbage, an empty body).
    static Answer raw(std::string body, int status = 200, std::string contentType = "text/plain");
    static Answer dropConnection();
    static Answer truncated(std::string body, std::size_t declaredLength);
    // This answer, sent only after releaseHeld(): a slow backend, or one whose answer the test
    // wants to keep back while it inspects the client.
    Answer held() const;
    Answer withHeader(std::string name, std::string value) const;
};

using Handler = std::function<Answer(const RecordedRequest&)>;

class FakeBackend {
  public:
    // Makes the test CA in a private temporary folder and starts listening.
    FakeBackend();
    // Releases held answers, stops the server, removes the folder.
    ~FakeBackend();
    FakeBackend(const FakeBackend&) = delete;
    FakeBackend& operator=(const FakeBackend&) = delete;

    int port() const;
    // "https://127.0.0.1:<port>"
    std::string baseUrl() const;
    // baseUrl() + path
    std::string url(const std::string& path) const;
    const std::filesystem::path& caCertificateFile() const;

    void enqueue(const std::string& method, const std::string& path, Answer answer);
    void setHandler(const std::string& method, const std::string& path, Handler handler);
    // Forgets every script and record (held answers are released first).
    void reset();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    // Requests that wait for releaseHeld().
    std::size_t heldCount() const;
    void releaseHeld();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace fakebackend
