/*
 * Runs a real Listener and its clients in one process, over a Unix socket in a temporary folder.
 * The fixture keeps the listener on its own thread, and its accept callback records connections
 * under a mutex where waitAccepted() finds them. Tests come in through Connection when they
 * exchange messages, through plain sockets when they need to send raw bytes or watch for a
 * hang-up, and once through a forked child. As handlers run beside the test body, results cross
 * over in promises and atomics, and most waits are bounded so that a failure does not hang the
 * run.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <future>
#include <thread>

#include "ipc/Connection.h"
#include "ipc/Listener.h"
#include "testing/TestSupport.h"

using namespace platform::ipc;
using namespace std::chrono_literals;

namespace {

// A listener on a socket in a fresh folder, run on its own thread.
class ListenerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_ + "/helper.sock";
    }
    void TearDown() override {
        // The listener is null when the test started none or has already taken it down. Otherwise
        // the order matters: run() uses the listener on `thread_`, so it is stopped, then joined,
        // and only then destroyed.
        if (listener_) {
            listener_->stop();
            thread_.join();
        }
        listener_.reset();
    }
    void startListener(Listener::Admission admit, std::shared_ptr<const Interface> interface,
                       std::size_t maxPerUid = 16) {
        Listener::Options options;
        options.path = path_;
        options.maxConnectionsPerUid = maxPerUid;
        // The callback holds its own reference to the interface, which therefore lives at least as
        // long as the callback does.
        listener_ = std::make_unique<Listener>(
            options, std::move(admit), [this, interface](std::shared_ptr<Connection> c) {
                c->setExportedInterface(interface);
                {
                    // The callback and the test body both touch `accepted_`. The notification
                    // comes after this block, so a woken waiter does not find the mutex still held
                    // by it.
                    std::lock_guard lock(mutex_);
                    accepted_.push_back(c);
                }
                c->resume();
                cv_.notify_all();
            });
        // Called on the test's own thread, so an exception from it fails the test; thrown on
        // `thread_` it would end the whole process.
        listener_->start();
        thread_ = std::thread([this] { listener_->run(); });
    }
    // Waits until n connections have been accepted in total and returns the nth, counting from 1,
    // or null after 10 s. The order is that in which the callback ran, which need not be the order
    // of connecting.
    std::shared_ptr<Connection> waitAccepted(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, 10s, [&] { return accepted_.size() >= n; });
        return accepted_.size() >= n ? accepted_[n - 1] : nullptr;
    }

    // Has to stay ahead of `dir_`, whose initialiser reads it.
    platform::testing::TemporaryDirectory directory_{"ipc"};
    std::string dir_ = directory_.path().string(), path_;
    std::unique_ptr<Listener> listener_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Entries are never removed, so connections that have ended still count towards
    // waitAccepted().
    std::vector<std::shared_ptr<Connection>> accepted_;
};

// Makes an asynchronous call look synchronous. With no answer after 10 s it returns a `failed`
// error with the text "timeout", so callers need to look only at `error`. Taking the future after
// the call is fine, because the promise keeps a value that was set earlier.
Result callAndWait(Connection& c, const std::string& selector, nlohmann::json args = nlohmann::json::object()) {
    std::promise<Result> p;
    c.call(selector, std::move(args), [&](const Result& r) { p.set_value(r); });
    auto f = p.get_future();
    if (f.wait_for(10s) != std::future_status::ready) return Result{{}, RemoteError{ErrorCode::failed, "timeout", "", 0}};
    return f.get();
}

// Returns a descriptor the caller must close, or -1. On a Unix stream socket connect() succeeds
// once the connection is queued, so a valid descriptor does not mean that the listener has
// admitted it.
int connectRaw(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the other end hung up (end of stream) within 10 s.
bool hungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    // A timeout and a poll error both count as not hung up, and so does a readable byte, since
    // only a read of 0 marks the end of the stream.
    if (::poll(&p, 1, 10000) <= 0) return false;
    char c;
    return ::read(fd, &c, 1) == 0;
}

}  // namespace

// Uses one connection in both directions: the client calls the service, the service sends an event
// back over `call.connection`, and a table of failing calls follows. Both ends live in this
// process, so the peer's pid and uid must equal its own.
TEST_F(ListenerFixture, CallsGoBothWaysAndCarryFrozenPeerCredentials) {
    auto helperSide = std::make_shared<Interface>("service");
    helperSide->add("echo:", Permission::anyCaller(), [](const Call& call, const Responder& r) {
        ArgumentReader args(call.args);
        auto text = args.string("text");
        args.finish();
        r.reply({{"text", text}, {"uid", call.peer.uid}, {"pid", call.peer.pid}});
    });
    helperSide->add("sendEvent", Permission::anyCaller(), [](const Call& call, const Responder&) {
        call.connection->send("stateChangedWithState:identifier:", {{"state", 0}, {"identifier", "10.0.0.1"}});
    });
    // The predicate accepts uid 12345 alone, so the refusal expected below relies on the test
    // running as another user.
    helperSide->add("ownerOnly", Permission{"root", [](const PeerCredentials& p) { return p.uid == 12345; }},
                    [](const Call&, const Responder& r) { r.reply(); });
    startListener([](const PeerCredentials&) { return true; }, helperSide);

    auto client = Connection::connectTo(path_);
    std::promise<nlohmann::json> event;
    auto appSide = std::make_shared<Interface>("app");
    appSide->add("stateChangedWithState:identifier:", Permission::anyCaller(),
                 [&](const Call& call, const Responder&) { event.set_value(call.args); });
    client->setExportedInterface(appSide);
    client->resume();

    Result r = callAndWait(*client, "echo:", {{"text", "hi"}});
    ASSERT_FALSE(r.error.has_value()) << r.error->message;
    EXPECT_EQ(r.value["text"], "hi");
    EXPECT_EQ(r.value["uid"], ::getuid());
    EXPECT_EQ(r.value["pid"], ::getpid());
    auto server = waitAccepted(1);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->peer().pid, ::getpid());
    EXPECT_TRUE(server->peer().pidfd && server->peer().pidfd->valid());
    EXPECT_EQ(client->peer().uid, ::getuid());  // the calling side sees the listener's process

    client->send("sendEvent");
    auto f = event.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get()["identifier"], "10.0.0.1");

    struct Case {
        const char* selector;
        nlohmann::json args;
        ErrorCode code;
    };
    // Each row stops at a different step: no entry for the selector, a wrong type in string(), a
    // surplus key that only finish() notices, and a permission predicate that says no.
    const Case errors[] = {
        {"nope", nlohmann::json::object(), ErrorCode::unknownSelector},
        {"echo:", {{"text", 5}}, ErrorCode::badArguments},
        {"echo:", {{"text", "a"}, {"more", 1}}, ErrorCode::badArguments},
        {"ownerOnly", nlohmann::json::object(), ErrorCode::notPermitted},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.selector);
        Result e = callAndWait(*client, c.selector, c.args);
        ASSERT_TRUE(e.error.has_value());
        EXPECT_EQ(e.error->code, c.code);
    }
    // Calls answered with an error leave the connection usable, unlike the malformed frames in the
    // tests further down.
    EXPECT_TRUE(client->isValid());
    client->invalidate();
}

TEST_F(ListenerFixture, RefusedPeerIsClosedBeforeAnyMessage) {
    // A plain refusal, and one with a notice: the pending call gets the notice's error instead of
    // connectionClosed, also when it is made only after the connection has ended; no handler runs
    // either way.
    struct Case {
        const char* name;
        Listener::Verdict verdict;
        // Compared with RemoteError's own equality, so message, domain and domain code have to
        // match as well as the code.
        RemoteError expected;
        bool callAfterTheEnd = false;
    };
    const RemoteError notice{ErrorCode::notOperator, "not an operator", "", 0};
    // A bare `false` converts to a verdict without a notice, which the client sees as an ordinary
    // closed connection.
    const Case cases[] = {
        {"silent", false, {ErrorCode::connectionClosed, "connection closed", "", 0}},
        {"with a notice", Listener::Verdict::refused(notice), notice},
        {"with a notice, called after the end", Listener::Verdict::refused(notice), notice, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> handled{0};
        auto iface = std::make_shared<Interface>("service");
        iface->add("state", Permission::anyCaller(), [&](const Call&, const Responder& r) {
            ++handled;
            r.reply();
        });
        std::atomic<pid_t> seenPid{0};
        startListener([&](const PeerCredentials& p) {
            seenPid = p.pid;
            return c.verdict;
        }, iface);

        auto client = Connection::connectTo(path_);
        std::promise<void> gone;
        client->setInvalidationHandler([&] { gone.set_value(); });
        client->resume();
        auto ended = gone.get_future();
        if (c.callAfterTheEnd) {
            // This pass makes its call on a connection known to be over. In the others the call
            // may overtake the refusal or trail it, and the expected error is the same.
            ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
        }
        Result r = callAndWait(*client, "state");
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(*r.error, c.expected);
        EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(handled.load(), 0);
        // Shows that the admission function was really consulted, and with this process's
        // credentials.
        EXPECT_EQ(seenPid.load(), ::getpid());
        // Taken down inside the loop because the admission function refers to this pass's locals,
        // and because the next startListener() assigns to `thread_`: assigning over a thread that
        // is still joinable terminates the process.
        listener_->stop();
        thread_.join();
        listener_.reset();
    }
}

// Speaks to the listener over a plain socket, so that it can send a bare header that encodeFrame()
// would refuse to produce.
TEST_F(ListenerFixture, OversizedFrameFromPeerEndsTheConnectionWithoutAllocating) {
    auto iface = std::make_shared<Interface>("service");
    startListener([](const PeerCredentials&) { return true; }, iface);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Waiting for acceptance first ties the later hang-up to the header and not to a refused
    // connection.
    auto server = waitAccepted(1);
    ASSERT_TRUE(server);
    // Read with the high byte first, this announces 0x7fffffff, or 2147483647, bytes of payload,
    // and none follow.
    const char header[4] = {'\x7f', '\xff', '\xff', '\xff'};
    ASSERT_EQ(::write(fd, header, 4), 4);
    char c;
    EXPECT_EQ(::read(fd, &c, 1), 0);  // the helper side hung up
    ::close(fd);
    // The end of the stream can reach this side shortly before the connection object reports
    // itself invalid, hence the bounded spin.
    for (int i = 0; i < 1000 && server->isValid(); ++i) std::this_thread::yield();
    EXPECT_FALSE(server->isValid());
}

TEST_F(ListenerFixture, StaleSocketIsReplacedButOtherFilesAreNot) {
    {
        // Null callbacks are enough here, since run() is never called and so nothing is admitted
        // or accepted.
        Listener first(Listener::Options{path_, 0666, {}}, nullptr, nullptr);
        first.start();
    }  // leaves nothing behind
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    // Closing a bound Unix socket does not remove its file, which is what makes it stale. The bind
    // also proves that `first` cleaned up, because it would fail if the path still existed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);  // a stale socket file
    ::close(fd);
    Listener second(Listener::Options{path_, 0666, {}}, nullptr, nullptr);
    EXPECT_NO_THROW(second.start());

    std::string plain = dir_ + "/plain";
    { std::ofstream(plain) << "x"; }
    // A regular file stands where the socket should go: start() has to throw and leave the file in
    // place.
    Listener third(Listener::Options{plain, 0666, {}}, nullptr, nullptr);
    EXPECT_THROW(third.start(), std::system_error);
    EXPECT_TRUE(std::filesystem::exists(plain));
}

// Admission covers the process that connected, not whoever holds the descriptor later. The first
// call brings `handled` to 1, so finding 1 again at the end shows that the child's frame reached
// no handler.
TEST_F(ListenerFixture, FramesWrittenByAnotherProcessOnTheAdmittedSocketEndTheConnection) {
    auto iface = std::make_shared<Interface>("service");
    std::atomic<int> handled{0};
    iface->add("state", Permission::anyCaller(), [&](const Call&, const Responder& r) {
        ++handled;
        r.reply({{"state", 1}});
    });
    startListener([](const PeerCredentials&) { return true; }, iface);
    auto client = Connection::connectTo(path_);
    std::promise<void> gone;
    client->setInvalidationHandler([&] { gone.set_value(); });
    client->resume();
    ASSERT_FALSE(callAndWait(*client, "state").error.has_value());  // the admitted process is answered

    // A forked child holds the same socket (as after a fork and exec of a signed program): its
    // first frame ends the connection, unanswered.
    Message m;
    m.selector = "state";
    // Built before the fork: in the child of a multithreaded process another thread's heap lock
    // may be held forever, so the child does nothing but write() and _exit(). The latter also
    // skips the test framework's exit handlers.
    const std::string frame = encodeFrame(encodeMessage(m));
    const int fd = client->nativeHandle();
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Status 0 means the child wrote the whole frame, so the ending below is not due to a failed
    // write.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(gone.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(handled.load(), 1);
}

// Sets the limit to two connections and holds both in admission, which shows that the cap already
// counts peers still waiting for their verdict.
TEST_F(ListenerFixture, AdmissionRunsBesideTheAcceptLoopAndConnectionsPerUserAreCapped) {
    std::promise<void> release;
    // Shared, because two admissions wait on the same release.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> waiting{0};
    startListener(
        [&](const PeerCredentials&) {
            ++waiting;
            released.wait();
            return true;
        },
        std::make_shared<Interface>("service"), 2);
    const int first = connectRaw(path_);
    const int second = connectRaw(path_);
    // Two admissions wait at once: neither holds up the accept loop.
    for (int i = 0; i < 10000 && waiting.load() < 2; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(waiting.load(), 2);
    const int third = connectRaw(path_);
    EXPECT_TRUE(hungUp(third));  // over this uid's limit: closed unread
    // Has to come before waitAccepted(), since no connection is handed over until its admission
    // returns.
    release.set_value();
    ASSERT_TRUE(waitAccepted(2));
    // A slot comes free when a connection ends. The handlers own what they touch: the other
    // connection ends only when the listener goes, after this test's body has returned.
    struct Ended {
        std::promise<void> one;
        std::atomic<bool> told{false};
    };
    auto ended = std::make_shared<Ended>();
    auto oneEnded = ended->one.get_future();
    // Admissions finish in any order, so there is no telling which accepted connection belongs to
    // `first`; both get the handler.
    for (std::size_t n : {1u, 2u}) {
        waitAccepted(n)->setInvalidationHandler([ended] {
            // The exchange lets only the first ending through, as a second set_value() would
            // throw.
            if (!ended->told.exchange(true)) ended->one.set_value();
        });
    }
    ::close(first);
    ASSERT_EQ(oneEnded.wait_for(10s), std::future_status::ready);
    // Waits for the ending above because with both slots still taken this one would be closed like
    // `third`.
    const int fourth = connectRaw(path_);
    EXPECT_TRUE(waitAccepted(3));
    for (int f : {second, third, fourth}) ::close(f);
}
