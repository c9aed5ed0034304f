// Retries with their delay ranges, bad answers from the backend, strict decoding of answers.
#include "WireFixture.h"

#include <zlib.h>

#include <condition_variable>
#include <mutex>

#include "dispatch/DispatchQueue.h"

namespace wiretest {
namespace {

using namespace std::chrono_literals;

const char* const kUserPath = "/v1/users/current";
const char* const kBundlesPath = "/v1/users/current/servers/bundles";

// `body` compressed as a "Content-Encoding: gzip" answer carries it.
std::string gzip(const std::string& body) {
    z_stream stream{};
    // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer in place of its own
    // format.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest size the output can reach, so the single deflate call with
    // Z_FINISH below has room to end the stream.
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the upper bound down to the bytes really written; the zeros left over
    // would otherwise follow the gzip trailer.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A gzip answer as a backend sends it (a type the fake backend does not compress again).
Answer gzipAnswer(const std::string& body) {
    Answer answer = Answer::raw(gzip(body), 200, "application/octet-stream");
    answer.headers.emplace_back("Content-Encoding", "gzip");
    return answer;
}

// A user's JSON padded with spaces to exactly `size` bytes.
std::string userJsonOfSize(std::size_t size) {
    std::string json = R"({"id":9,"username":"padded"})";
    // The spaces go in front of the closing brace, where JSON ignores them. The text has 28 bytes,
    // so a size of 1000 inserts 972 spaces. A size below 28 would wrap the unsigned subtraction.
    json.insert(json.size() - 1, size - json.size(), ' ');
    return json;
}

// 262144 bytes. The tests set it as the configuration's limit and try a body of exactly this size
// and one a byte longer.
constexpr std::size_t kInflateCap = 256 * 1024;

// Drives a users manager against the fake backend on a clock the test moves by hand, so delays of
// many seconds take no real time.
class FailureWireTest : public WireTest {
  protected:
    // Turns the loop until `count` answers arrived and the session armed its next timer.
    bool waitForAnswers(std::size_t count) {
        // Both conditions are needed. A request under way has a time-out timer of its own, so one
        // pending timer does not show that the answer came; and the answer may be logged before
        // the resend is scheduled, when moving the clock would be too early.
        return platform::testing::waitUntil(
            [&] { return log->received() == count && scheduler.pendingCount() == 1; });
    }

    std::shared_ptr<UsersManager<Tokens>> usersWith(std::optional<Extensions> extensions) {
        auto users = manager<UsersManager>(std::move(extensions));
        // waitForAnswers counts through this log, so a manager made without this helper would
        // leave it waiting.
        users->networkSession->sessionManager->addEventMonitor(log);
        return users;
    }

    // Has the backend give `answer` to every request for the current member, asks once and turns
    // the loop until the call ended.
    bool fetchUserAnswered(UsersManager<Tokens>& users, Answer answer, Outcome<User>& outcome) {
        // Clears what earlier calls left behind, so a test that loops over cases can count the
        // requests of the current case alone.
        backend.reset();
        // A handler answers the resends too, where an enqueued answer serves one request.
        backend.setHandler("GET", kUserPath,
                           [answer = std::move(answer)](const RecordedRequest&) { return answer; });
        users.getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
        return wait(outcome);
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
};

// Follows one call through its first request and three resends, each answered with 503, until the
// failure reaches the caller.
TEST_F(FailureWireTest, ServerErrorsAreResentWithinTheDelayRangesThenFail) {
    backend.setHandler("GET", kUserPath,
                       [](const RecordedRequest&) { return Answer::error(503, 1100, "busy"); });
    // The retry extension is found in the list whatever its position.
    auto users = usersWith(Extensions{std::make_shared<DefaultRequestRetryExtension>()});
    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());

    // The delay before the first, second and third resend, both ends included. The actual delay is
    // picked within the range, so the test reads it from the scheduler.
    const std::pair<std::chrono::seconds, std::chrono::seconds> ranges[] = {
        {1s, 15s}, {15s, 30s}, {30s, 60s}};
    for (std::size_t attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(waitForAnswers(attempt + 1));
        const auto delay = scheduler.pendingDelays().at(0);
        EXPECT_GE(delay, ranges[attempt].first);
        EXPECT_LE(delay, ranges[attempt].second);
        // Not a moment early: one second short of the delay nothing is resent.
        scheduler.advance(delay - 1s);
        platform::testing::drainMainQueue();
        EXPECT_EQ(backend.requests("GET", kUserPath).size(), attempt + 1);
        scheduler.advance(1s);
    }
    // No timer has to be moved after the third resend: its failure ends the call, which makes four
    // requests in all.
    ASSERT_TRUE(wait(outcome));
    EXPECT_EQ(outcome.failureCount, 1);
    EXPECT_EQ(backend.requests("GET", kUserPath).size(), 4u);
    // The backend's error body decides the case (1100 is not one of the library's codes).
    auto exception = std::dynamic_pointer_cast<const ClientAPIException>(outcome.error);
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->kind(), ClientAPIException::Case::internalException);
    EXPECT_EQ(exception->code(), 1100);
    // Every resend carries the current token again.
    for (const auto& r : backend.requests("GET", kUserPath))
        EXPECT_EQ(r.header("Authorization"), basic("access-1"));
}

TEST_F(FailureWireTest, WhatIsResentAndWhatIsNot) {
    struct Case {
        const char* name;
        Answer answer;
        std::size_t expectedSends;
    };
    // expectedSends counts the first request as well, so 2 means one resend. The rows take both
    // edges of the 5xx range, 500 and 599, and 499 just below it.
    const Case cases[] = {
        {"400", Answer::error(400, 1000), 1},
        {"401 not parked (unknown code)", Answer::error(401, 1002), 1},
        {"404", Answer::raw("missing", 404), 1},
        {"499", Answer::raw("", 499), 1},
        {"500", Answer::raw("", 500), 2},
        {"599", Answer::raw("", 599), 2},
    };
    // One resend allowed, immediately.
    auto users = usersWith(
        Extensions{std::make_shared<DefaultRequestRetryExtension>(1, std::vector<RetryInterval>{{0, 0}})});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome<User> outcome;
        ASSERT_TRUE(fetchUserAnswered(*users, c.answer, outcome));
        EXPECT_EQ(outcome.failureCount, 1);
        EXPECT_EQ(backend.requests("GET", kUserPath).size(), c.expectedSends);
    }
    // A manager without a retry extension never resends.
    auto plain = usersWith(Extensions{});
    Outcome<User> outcome;
    ASSERT_TRUE(fetchUserAnswered(*plain, Answer::raw("", 503), outcome));
    EXPECT_EQ(backend.requests("GET", kUserPath).size(), 1u);
}

// The first retrier declines and the second accepts: the second's delay is used.
class Declining final : public RequestRetryExtension {
  public:
    void shouldRetry(const std::shared_ptr<HttpTask>&, const ErrorPtr&, Completion completion) override {
        ++asked;
        // False passes the question on to the next retrier; the delay has no use then.
        completion(false, 0);
    }
    int asked = 0;
};

TEST_F(FailureWireTest, RetriersAreAskedInOrderUntilOneAccepts) {
    auto declining = std::make_shared<Declining>();
    // A range with equal ends leaves one possible delay, so the pending timer can be compared with
    // exactly 7s.
    auto accepting = std::make_shared<DefaultRequestRetryExtension>(1, std::vector<RetryInterval>{{7, 7}});
    // The first answer sets off the retry and the second ends the call, so each retrier is asked
    // once.
    backend.enqueue("GET", kUserPath, Answer::raw("", 502));
    backend.enqueue("GET", kUserPath, Answer::json(R"({"id":3})"));
    auto users = usersWith(Extensions{declining, accepting});
    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
    ASSERT_TRUE(waitForAnswers(1));
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<platform::Duration>{7s});
    scheduler.advance(7s);
    ASSERT_TRUE(wait(outcome));
    EXPECT_EQ(outcome.response->data->id, 3);
    EXPECT_EQ(declining->asked, 1);
}

// Sends each kind of unusable answer through the whole client and checks that the caller gets the
// same outer exception, with the precise reason as its cause.
TEST_F(FailureWireTest, BadAnswersGiveTypedErrors) {
    struct Case {
        const char* name;
        Answer answer;
        std::function<bool(const ErrorPtr& cause)> expected;
    };
    // Builds a check for one kind of decoding error. A cause of another type, or none, makes the
    // cast null and the check false, so the type is tested along with the kind.
    auto decoding = [](ResponseDecodingError::Kind kind) {
        return [kind](const ErrorPtr& cause) {
            auto e = std::dynamic_pointer_cast<const ResponseDecodingError>(cause);
            return e && e->kind() == kind;
        };
    };
    auto transport = [](HttpError::Kind kind) {
        return [kind](const ErrorPtr& cause) {
            auto e = std::dynamic_pointer_cast<const HttpError>(cause);
            return e && e->kind() == kind;
        };
    };
    // The garbage row gives its length of 4 explicitly, because the text starts with a zero byte
    // and would be empty as a C string. The row with an HTML page and status 500 expects a
    // transport error: the status is judged before the content. The two cap rows differ in kind:
    // one is far beyond the limit, the other checks the exact edge.
    const Case cases[] = {
        {"HTML instead of JSON", Answer::raw("<html><body>502 Bad Gateway</body></html>", 200, "text/html"),
         decoding(ResponseDecodingError::Kind::notJSON)},
        {"binary garbage", Answer::raw(std::string("\x00\xff\x13{", 4), 200),
         decoding(ResponseDecodingError::Kind::notJSON)},
        {"whitespace is not an empty body", Answer::raw(" \n", 200),
         decoding(ResponseDecodingError::Kind::notJSON)},
        {"JSON of the wrong shape", Answer::json(R"({"id":"12"})"),
         decoding(ResponseDecodingError::Kind::invalidContent)},
        {"truncated answer", Answer::truncated(R"({"id":1,"username":"me)", 4096),
         transport(HttpError::Kind::truncatedAnswer)},
        {"dropped connection", Answer::dropConnection(), transport(HttpError::Kind::connectionLost)},
        {"5xx with an HTML page", Answer::raw("<html>oops</html>", 500, "text/html"),
         transport(HttpError::Kind::unacceptableStatus)},
        // A few hundred bytes on the wire that would inflate to 64 MiB: stopped at the cap.
        {"gzip inflating past the cap", gzipAnswer(userJsonOfSize(64 * 1024 * 1024)),
         transport(HttpError::Kind::answerTooLarge)},
        {"gzip one byte past the cap", gzipAnswer(userJsonOfSize(kInflateCap + 1)),
         transport(HttpError::Kind::answerTooLarge)},
        {"gzip that does not inflate", [] {
             Answer a = gzipAnswer(userJsonOfSize(1000));
             // Half of the compressed bytes are missing, but the body is still a complete HTTP
             // answer. The fault shows only when the inflating runs out of input before the end of
             // the gzip stream.
             a.body.resize(a.body.size() / 2);
             return a;
         }(),
         transport(HttpError::Kind::truncatedAnswer)},
    };
    // Set before the manager is made, so that its session is built with the small limit.
    configuration->maximumInflatedBodySize = kInflateCap;
    auto users = usersWith(std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome<User> outcome;
        ASSERT_TRUE(fetchUserAnswered(*users, c.answer, outcome));
        ASSERT_EQ(outcome.failureCount, 1);
        EXPECT_EQ(outcome.successCount, 0);
        // The default mapper makes each an internalException without code or message, carrying the cause.
        auto exception = std::dynamic_pointer_cast<const ClientAPIException>(outcome.error);
        ASSERT_TRUE(exception);
        EXPECT_EQ(exception->kind(), ClientAPIException::Case::internalException);
        EXPECT_FALSE(exception->code());
        EXPECT_EQ(exception->localizedDescription(), "");
        // what() is printed on a mismatch, since the kind, code and message are the same for all
        // the rows.
        EXPECT_TRUE(c.expected(exception->cause())) << exception->what();
    }
}

// The limit itself is allowed: 262144 bytes pass here, while 262145 fail in the test above.
TEST_F(FailureWireTest, AGzipAnswerOfExactlyTheCapInflates) {
    configuration->maximumInflatedBodySize = kInflateCap;
    auto users = usersWith(std::nullopt);
    Outcome<User> outcome;
    ASSERT_TRUE(fetchUserAnswered(*users, gzipAnswer(userJsonOfSize(kInflateCap)), outcome));
    ASSERT_EQ(outcome.successCount, 1) << (outcome.error ? outcome.error->what() : "");
    EXPECT_EQ(outcome.response->data->id, 9);
    EXPECT_EQ(outcome.response->data->username, "padded");
}

// A successful answer without a body is a success without data, for a decodable type as for raw
// bytes, with the answer's headers; whoever needs the data treats its absence as its own error.
TEST_F(FailureWireTest, AnEmptySuccessfulAnswerIsASuccessWithoutData) {
    auto users = usersWith(std::nullopt);
    for (int status : {200, 204}) {
        SCOPED_TRACE(status);
        Outcome<User> outcome;
        ASSERT_TRUE(
            fetchUserAnswered(*users, Answer::raw("", status).withHeader("Expires", "soon"), outcome));
        EXPECT_EQ(outcome.failureCount, 0);
        ASSERT_EQ(outcome.successCount, 1);
        ASSERT_TRUE(outcome.response);
        // For a decodable type the data is absent, not a User with empty fields.
        EXPECT_FALSE(outcome.response->data);
        ASSERT_TRUE(outcome.response->headers);
        EXPECT_EQ(outcome.response->headers->count("Expires"), 1u);
    }
    // Asked for as raw bytes, the same empty answer gives data that is present and has length
    // zero, so callers must test isEmpty() here and not the optional alone.
    Outcome<Bytes> raw;
    backend.reset();
    backend.enqueue("GET", kUserPath, Answer::raw("", 200));
    users->getCurrentUser<Bytes>(raw.onSuccess(), raw.onFailure());
    ASSERT_TRUE(wait(raw));
    ASSERT_EQ(raw.successCount, 1);
    ASSERT_TRUE(raw.response->data);
    EXPECT_TRUE(raw.response->data->isEmpty());
}

TEST_F(FailureWireTest, NoAnswerWithinTheTimeOut) {
    backend.enqueue("GET", kUserPath, Answer::json(R"({"id":1})").held());
    auto users = usersWith(std::nullopt);
    Outcome<User> outcome;
    users->getCurrentUser<User>(outcome.onSuccess(), outcome.onFailure());
    // The clock may move only once the request has reached the backend; until then the time-out
    // need not be armed.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return backend.heldCount() == 1; }));
    EXPECT_EQ(scheduler.pendingDelays(), std::vector<platform::Duration>{60s});
    // One second short of the 60s the call must still be open; the next second ends it as timed
    // out.
    scheduler.advance(59s);
    platform::testing::drainMainQueue();
    EXPECT_FALSE(outcome.done());
    scheduler.advance(1s);
    ASSERT_TRUE(wait(outcome));
    auto cause = std::dynamic_pointer_cast<const HttpError>(outcome.cause());
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->kind(), HttpError::Kind::timedOut);
    // The answer comes after the call has ended, and a second callback would raise the sum checked
    // below to 2.
    backend.releaseHeld();  // the late answer finds nobody waiting
    platform::testing::drainMainQueue();
    EXPECT_EQ(outcome.failureCount + outcome.successCount, 1);
}

// One element that does not decode fails the whole answer: in the first row the good id 1 is not
// delivered. A number counts as an integer when it has no fraction, so 12.0 passes and 12.5 does
// not.
TEST_F(FailureWireTest, StrictDecodingOfTheCatalogue) {
    struct Case {
        const char* name;
        const char* body;
        bool decodes;
    };
    const Case cases[] = {
        {"id as a string fails the answer", R"([{"id":1},{"id":"12"}])", false},
        {"id 12.0 gives 12", R"([{"id":12.0}])", true},
        {"id 12.5 fails", R"([{"id":12.5}])", false},
        {"null inside a list fails", R"([{"technologies":[{"ips":[null]}]}])", false},
        {"empty and absent lists", R"([{"technologies":[]},{}])", true},
    };
    auto bundles = manager<ServerBundlesManager>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.reset();
        backend.enqueue("GET", kBundlesPath, Answer::json(c.body));
        Outcome<std::vector<std::shared_ptr<ServerBundle>>> outcome;
        bundles->getBundles<std::shared_ptr<ServerBundle>>(outcome.onSuccess(), outcome.onFailure());
        ASSERT_TRUE(wait(outcome));
        EXPECT_EQ(outcome.successCount, c.decodes ? 1 : 0);
        if (!c.decodes) {
            auto cause = std::dynamic_pointer_cast<const ResponseDecodingError>(outcome.cause());
            ASSERT_TRUE(cause);
            EXPECT_EQ(cause->kind(), ResponseDecodingError::Kind::invalidContent);
            continue;
        }
        const auto& list = *outcome.response->data;
        // The extra checks are chosen by the row's name, so renaming a row without changing the
        // text here would silently skip them.
        if (std::string(c.name) == "id 12.0 gives 12") {
            EXPECT_EQ(list.at(0)->id, 12);
        }
        if (std::string(c.name) == "empty and absent lists") {
            // An empty list and a missing one stay distinct, and the bundles that hold them
            // compare as unequal.
            ASSERT_TRUE(list.at(0)->technologies);
            EXPECT_TRUE(list.at(0)->technologies->empty());
            EXPECT_FALSE(list.at(1)->technologies);
            EXPECT_FALSE(*list.at(0) == *list.at(1));
        }
    }
}

// A catalogue entry that notes whether it was decoded on the main thread.
struct WhereDecoded {
    // The thread is noted while the object is built, which is the moment of decoding. Later the
    // test reads the entries on the main thread, where asking would always give true.
    explicit WhereDecoded(const Json& value) : onMainThread(platform::DispatchQueue::isMainThread()) {
        // Gives the test a way to make an entry fail: an object without an id throws from inside
        // the worker.
        if (!value.contains("id")) throw DecodingError("id: missing");
    }
    bool onMainThread;
};

// The catalogue runs to megabytes: it is inflated and decoded on a worker, so that the main thread
// goes on meanwhile, and its callbacks still run on the main thread, a failure's as well.
TEST_F(FailureWireTest, TheCatalogueDecodesOnAWorkerAndAnswersOnTheMainThread) {
    const std::string body = R"([{"id":1},{"id":2}])";
    struct Case {
        const char* name;
        Answer answer;
        // An empty function converts to false, which is how the loop below tells a success row
        // from a failure.
        std::function<bool(const ErrorPtr&)> failure;  // none: a success
    };
    const auto decoding = [](ResponseDecodingError::Kind kind) {
        return [kind](const ErrorPtr& error) {
            auto cause = std::dynamic_pointer_cast<const ResponseDecodingError>(error);
            return cause && cause->kind() == kind;
        };
    };
    // Covers success with and without compression, and failures at three stages: inflating,
    // parsing the JSON and building an entry. Each has to find its way back from the worker to the
    // main thread.
    const Case cases[] = {
        {"compressed by the backend", Answer::json(body), nullptr},
        {"not compressed", Answer::raw(body, 200, "application/octet-stream"), nullptr},
        {"not JSON", Answer::raw("<html>oops</html>", 200, "text/html"),
         decoding(ResponseDecodingError::Kind::notJSON)},
        {"an entry that does not decode", Answer::json(R"([{"id":1},{}])"),
         decoding(ResponseDecodingError::Kind::invalidContent)},
        {"gzip that does not inflate",
         [&] {
             Answer a = gzipAnswer(body);
             a.body.resize(a.body.size() / 2);
             return a;
         }(),
         [](const ErrorPtr& error) {
             auto cause = std::dynamic_pointer_cast<const HttpError>(error);
             return cause && cause->kind() == HttpError::Kind::truncatedAnswer;
         }},
    };
    auto bundles = manager<ServerBundlesManager>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.reset();
        backend.enqueue("GET", kBundles, c.answer);
        Outcome<std::vector<std::shared_ptr<WhereDecoded>>> outcome;
        // Holds one entry for each callback, so comparing it with a single true checks both the
        // thread and that exactly one callback ran.
        std::vector<bool> answeredOnMain;
        // The outcome's own callback is wrapped and still called, because wait depends on it to
        // see that the call ended.
        bundles->getBundles<std::shared_ptr<WhereDecoded>>(
            [&, onSuccess = outcome.onSuccess()](auto response) {
                answeredOnMain.push_back(platform::DispatchQueue::isMainThread());
                onSuccess(std::move(response));
            },
            [&, onFailure = outcome.onFailure()](auto response, ErrorPtr error) {
                answeredOnMain.push_back(platform::DispatchQueue::isMainThread());
                onFailure(std::move(response), std::move(error));
            });
        ASSERT_TRUE(wait(outcome));
        EXPECT_EQ(answeredOnMain, std::vector<bool>{true});
        if (c.failure) {
            EXPECT_EQ(outcome.failureCount, 1);
            EXPECT_TRUE(c.failure(outcome.cause())) << (outcome.error ? outcome.error->what() : "");
            continue;
        }
        ASSERT_EQ(outcome.successCount, 1) << (outcome.error ? outcome.error->what() : "");
        ASSERT_EQ(outcome.response->data->size(), 2u);
        // The callbacks ran on the main thread, yet no entry was built there.
        for (const auto& entry : *outcome.response->data) EXPECT_FALSE(entry->onMainThread);
    }
}

// A catalogue entry whose decoding waits until the test lets it go on.
struct HeldDecoding {
    // Blocks the thread that decodes, which gives the test a fixed moment in the middle of a
    // decoding. The wait gives up the mutex, so hasEntered and release can take it meanwhile.
    explicit HeldDecoding(const Json&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        // Bounded, so that a failing test cannot keep the decoding thread for ever.
        changed.wait_for(lock, std::chrono::seconds(30), [] { return released; });
    }
    static bool hasEntered() {
        std::lock_guard lock(mutex);
        return entered;
    }
    // The flag is set under the lock, so it cannot slip in between the waiting thread's check and
    // its sleep and be missed.
    static void release() {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
    }
    // The state is static because the library builds the object and the test has no instance to
    // reach it through. Nothing resets it: once released, later decodings in the same process do
    // not wait, so a second test would have to reset both flags first.
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool entered = false;
    static inline bool released = false;
};

// A catalogue whose manager (and with it the network session) goes while it is being decoded is
// delivered to nobody; a catalogue asked for afterwards is decoded and delivered as usual.
TEST_F(FailureWireTest, ACatalogueDecodedAfterItsSessionWentIsDeliveredToNobody) {
    backend.enqueue("GET", kBundles, Answer::json(R"([{"id":1}])"));
    auto bundles = manager<ServerBundlesManager>();
    Outcome<std::vector<std::shared_ptr<HeldDecoding>>> held;
    bundles->getBundles<std::shared_ptr<HeldDecoding>>(held.onSuccess(), held.onFailure());
    // The manager must go while the decoding is under way. Without this wait it could be gone
    // before the worker had begun, and the test would pass without trying the case.
    ASSERT_TRUE(platform::testing::waitUntil([] { return HeldDecoding::hasEntered(); }));
    bundles.reset();
    // Released only after the manager is gone, so the decoding ends with no session left to take
    // the result.
    HeldDecoding::release();

    // Decoded after the held one on the same worker, so delivered after it would have been.
    backend.enqueue("GET", kBundles, Answer::json(R"([{"id":2}])"));
    auto again = manager<ServerBundlesManager>();
    Outcome<std::vector<std::shared_ptr<ServerBundle>>> later;
    again->getBundles<std::shared_ptr<ServerBundle>>(later.onSuccess(), later.onFailure());
    ASSERT_TRUE(wait(later));
    ASSERT_EQ(later.successCount, 1);
    EXPECT_EQ(later.response->data->at(0)->id, 2);
    // Runs what is still waiting on the main queue, so that a late delivery would show in the
    // check below.
    platform::testing::drainMainQueue();
    EXPECT_FALSE(held.done());
}

// Checks the mapper directly, without a backend. Each row gives a body and the expected case, code
// and message.
TEST(ErrorMapping, DefaultMapperTable) {
    using C = ClientAPIException::Case;
    struct Case {
        const char* name;
        std::optional<std::string> body;
        C expected;
        std::optional<std::int64_t> code;
        std::optional<std::string> message;
    };
    // Codes 1003 and 1009 share one case. A code outside the table, such as 4242, gives
    // internalException but keeps its code and message. A body of the wrong shape loses both: a
    // message of 5 beside a valid code 1001 gives no code at all, so a half-readable error is not
    // taken for an expired token.
    const Case cases[] = {
        {"1001 with message", R"({"errors":{"code":1001,"message":"expired"}})", C::unauthorizedException,
         1001, "expired"},
        {"1001 without message", R"({"errors":{"code":1001}})", C::unauthorizedException, 1001, std::nullopt},
        {"1000", R"({"errors":{"code":1000}})", C::mandatoryParameterMissingException, 1000, std::nullopt},
        {"1002", R"({"errors":{"code":1002}})", C::invalidAuthorizationHeaderException, 1002, std::nullopt},
        {"1003", R"({"errors":{"code":1003}})", C::invalidRenewTokenException, 1003, std::nullopt},
        {"1009", R"({"errors":{"code":1009}})", C::invalidRenewTokenException, 1009, std::nullopt},
        {"1004", R"({"errors":{"code":1004}})", C::invalidXIdentityException, 1004, std::nullopt},
        {"1005 in a 500 answer", R"({"errors":{"code":1005}})", C::invalidPasswordException, 1005,
         std::nullopt},
        {"1006", R"({"errors":{"code":1006}})", C::userAlreadyExistsException, 1006, std::nullopt},
        {"1007", R"({"errors":{"code":1007}})", C::invalidUsernameException, 1007, std::nullopt},
        {"1008", R"({"errors":{"code":1008}})", C::invalidIPAddressException, 1008, std::nullopt},
        {"1011", R"({"errors":{"code":1011}})", C::unableToFindRecommendedBundleException, 1011,
         std::nullopt},
        {"2004", R"({"errors":{"code":2004}})", C::usernameMustNotBeEmptyException, 2004, std::nullopt},
        {"2005", R"({"errors":{"code":2005}})", C::passwordMustNotBeEmptyException, 2005, std::nullopt},
        {"1010 keeps its code", R"({"errors":{"code":1010}})", C::internalException, 1010, std::nullopt},
        {"4242 keeps its code", R"({"errors":{"code":4242,"message":"m"}})", C::internalException, 4242, "m"},
        {"code 1001.0 is an integer", R"({"errors":{"code":1001.0}})", C::unauthorizedException, 1001,
         std::nullopt},
        {"errors as an array", R"({"errors":[{"code":1001}]})", C::internalException, std::nullopt,
         std::nullopt},
        {"code as a string", R"({"errors":{"code":"1001"}})", C::internalException, std::nullopt,
         std::nullopt},
        {"message as a number", R"({"errors":{"code":1001,"message":5}})", C::internalException, std::nullopt,
         std::nullopt},
        {"no code", R"({"errors":{"message":"x"}})", C::internalException, std::nullopt, std::nullopt},
        {"empty body", "", C::internalException, std::nullopt, std::nullopt},
        {"not JSON", "<html>", C::internalException, std::nullopt, std::nullopt},
        {"no body at all", std::nullopt, C::internalException, std::nullopt, std::nullopt},
    };
    ClientAPIExceptionMapExtension mapper;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Bytes> body;
        // Keeps an absent body apart from an empty one; the table has a row for each.
        if (c.body) body = QByteArray::fromStdString(*c.body);
        auto error = std::dynamic_pointer_cast<const ClientAPIException>(
            mapper.mapException(nullptr, body, 500, nullptr));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), c.expected);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->message(), c.message);
        // The description is never absent: without a message it is the empty text, while message()
        // stays nullopt.
        EXPECT_EQ(error->localizedDescription(), c.message.value_or(""));
    }
    // An error built by hand equals one decoded from JSON, and a missing message differs from a
    // given one.
    EXPECT_TRUE(APIError(5, std::nullopt) == APIError(parseJson(R"({"errors":{"code":5}})")));
    EXPECT_FALSE(APIError(5, "a") == APIError(5, std::nullopt));
}

TEST(ConfigurationRules, RefreshTokenDurationRange) {
    struct Case {
        std::optional<double> duration;
        bool accepted;
    };
    // Both ends are accepted, 300 and 2592000, and values just outside are refused. NaN has its
    // own row because every ordered comparison with it is false, so a check that only asks whether
    // the value is too small or too large would let it through.
    const Case cases[] = {{std::nullopt, true}, {300, true}, {2592000, true},      {299.9, false},
                          {2592000.5, false},   {-1, false}, {std::nan(""), false}};
    for (const auto& c : cases) {
        // The -99 is only a label for the row without a duration.
        SCOPED_TRACE(c.duration.value_or(-99));
        // Starts as true and is cleared only by the exception, so a row fails whether the
        // constructor throws wrongly or wrongly does not throw.
        bool accepted = true;
        try {
            Configuration("https://a/v1", "https://b/v1", std::nullopt, std::nullopt, c.duration);
        } catch (const ConfigurationException& e) {
            accepted = false;
            EXPECT_EQ(e.kind, ConfigurationException::Case::invalidRefreshTokenDuration);
        }
        EXPECT_EQ(accepted, c.accepted);
    }
    Configuration defaults(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(defaults.baseAuthUrl, Configuration::defaultAuthUrl());
    EXPECT_EQ(defaults.baseAPIUrl, Configuration::defaultAPIUrl());
    EXPECT_EQ(defaults.authorizationType, AuthorizationType::basicAuth);
    // rfind from position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(defaults.baseAPIUrl.rfind("https://", 0), 0u);
}

// The address is checked while the request is built, so a bad one throws before there is anything
// to send.
TEST(RequestBuilding, InvalidUrlNeverReachesTheNetwork) {
    Request<User> request(Endpoint::currentUser());
    request.baseUrl = "not a url";
    EXPECT_THROW(request.asURLRequest(), HttpError);
    // An empty address is refused like a malformed one; no default takes its place.
    request.baseUrl = "";
    EXPECT_THROW(request.asURLRequest(), HttpError);
    request.baseUrl = "http://api.example.com/v1";  // tokens never travel in the clear
    EXPECT_THROW(request.asURLRequest(), HttpError);
    request.baseUrl = "ftp://api.example.com/v1";
    EXPECT_THROW(request.asURLRequest(), HttpError);
    // Plain http is accepted for the loopback host alone, by IPv4 address, by name and by IPv6
    // address; the https row shows that other hosts need encryption.
    for (const char* local : {"http://127.0.0.1:8080/v1", "http://localhost/v1", "http://[::1]/v1",
                              "https://api.example.com/v1"}) {
        request.baseUrl = local;
        EXPECT_EQ(request.asURLRequest().url.toString().toStdString(), std::string(local) + "/users/current");
    }
}

}  // namespace
}  // namespace wiretest
