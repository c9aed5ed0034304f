/*
 * Drives a relay between a helper socket and a FakeCharon, with callers of different uids, and
 * checks which commands reach charon and who hears its events. A call goes from a RelayCharonLink
 * or a bare connection through the listener to the relay's entries and on to the fake's socket;
 * events come back through the callback given to the relay in SetUp(), which picks the receiving
 * connections by peer uid. Since calls, events and accepts run on different threads, the fixture's
 * mutex guards both the connection list and the event vectors the tests read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "fakebackend/TestPki.h"
#include "ipc/Listener.h"
#include "paths/StandardPaths.h"
#include "testing/TestSupport.h"
#include "vpnprofile/IkeRelay.h"
#include "vpnprofile/RelayCharonLink.h"
#include "vpnprofile/RelayInterface.h"
#include "vpnprofile/ViciCharonLink.h"
#include "vpnprofile/testing/FakeCharon.h"

namespace platform::vpnprofile {
namespace {

using vpnprofile::testing::FakeCharon;

constexpr uid_t kOwner = 64001;
constexpr uid_t kOther = 64002;

// A CA the relay is configured with, and one it is not.
struct Roots {
    Roots() : trusted(dir.path() / "trusted"), foreign(dir.path() / "foreign") {}
    std::string pem(const fakebackend::TestPki& pki) const { return platform::paths::readFile(pki.caCertificateFile()).value(); }
    platform::testing::TemporaryDirectory dir{"relay-roots"};
    fakebackend::TestPki trusted;
    fakebackend::TestPki foreign;
};
const Roots& roots() {
    static const Roots r;
    return r;
}

ConnectionSettings settings(const std::string& server = "10.201.0.1") {
    ConnectionSettings s;
    s.serverAddress = server;
    s.remoteIdentifier = "10.201.0.1";
    s.username = "alice";
    s.trustRootPem = roots().pem(roots().trusted);
    return s;
}

// Runs `work` on a thread whose effective uid is `uid`: a socket connected there carries that uid
// in its peer credentials, which the helper freezes at accept.
template <typename F>
auto as(uid_t uid, F work) {
    return std::async(std::launch::async, [uid, work]() mutable {
        // The raw system call changes this thread alone, where the C library's setresuid() would
        // change the whole process. The real and saved uids stay 0, which is what lets Restore go
        // back to root, also when work() throws. The get() below makes the call synchronous and
        // passes on its exception.
        if (::syscall(SYS_setresuid, -1, uid, -1) != 0) throw std::runtime_error("setresuid failed");
        struct Restore {
            ~Restore() { ::syscall(SYS_setresuid, -1, 0, -1); }
        } restore;
        return work();
    }).get();
}

class IkeRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: the relay's owner checks are shown with callers of several uids";
        ::chmod(dir.path().c_str(), 0755);
        charon = std::make_unique<FakeCharon>(dir.path() / "charon.vici");
        relay = std::make_shared<IkeRelay>(
            charon->socketPath().string(),
            [this](uid_t owner, const std::string& selector, const nlohmann::json& args) {
                // Events go to the owner's connections and to root's, never to another uid's.
                // Closed connections stay in the list, so each is tested with isValid() first.
                std::lock_guard lock(mutex);
                for (const auto& c : connections) {
                    if (c->isValid() && (c->peer().uid == owner || c->peer().uid == 0)) c->send(selector, args);
                }
            },
            "test.IkeRelayQueue");
        relay->setTrustRoots(TrustRoots::fromPem({roots().pem(roots().trusted)}));
        auto iface = std::make_shared<ipc::Interface>("helper");
        relay->addEntries(*iface);
        // Mode 0666 on the socket and 0755 on the directory let the unprivileged uids connect, and
        // the accept callback admits everyone, so a refusal seen by a test comes from behind the
        // listener.
        listener = std::make_unique<ipc::Listener>(
            ipc::Listener::Options{(dir.path() / "helper.sock").string(), 0666, {}},
            [](const ipc::PeerCredentials&) { return true; },
            [this, iface](std::shared_ptr<ipc::Connection> c) {
                c->setExportedInterface(iface);
                {
                    std::lock_guard lock(mutex);
                    connections.push_back(c);
                }
                c->resume();
            });
        listener->start();
        serving = std::thread([this] { listener->run(); });
    }

    void TearDown() override {
        // No new calls first, then the relay's queued work, while the fake and the connection list
        // it uses still exist.
        if (listener) listener->stop();
        if (serving.joinable()) serving.join();
        if (relay) relay->drain();
    }

    // A link of the application running as `uid`, connected (and subscribed) as that uid.
    std::shared_ptr<RelayCharonLink> linkAs(uid_t uid, std::vector<CharonEvent>* events) {
        auto link = std::make_shared<RelayCharonLink>((dir.path() / "helper.sock").string());
        // The connection made here is kept by the link, so later calls from the test's own root
        // thread still count as this uid's. The event vector has to outlive the link, as the
        // callback writes to it through the pointer.
        as(uid, [&] {
            link->subscribe([this, events](const CharonEvent& e) {
                std::lock_guard lock(mutex);
                events->push_back(e);
            });
            return 0;
        });
        return link;
    }

    // Goes around RelayCharonLink, so that a test can choose the selector and the arguments
    // freely. The get() blocks until the reply has come, which keeps the promise alive for the
    // callback.
    ipc::Result rawCall(uid_t uid, const std::string& selector, nlohmann::json args) {
        auto c = as(uid, [&] { return ipc::Connection::connectTo((dir.path() / "helper.sock").string()); });
        c->resume();
        std::promise<ipc::Result> answer;
        c->call(selector, std::move(args), [&](const ipc::Result& r) { answer.set_value(r); });
        auto result = answer.get_future().get();
        c->invalidate();
        return result;
    }

    // The value returned after ADD_FAILURE() is only there to end the function: a call that does
    // not throw fails the test even where unreachable is expected. Exceptions other than
    // CharonError pass through.
    static CharonError::Kind failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const CharonError& e) {
            return e.kind();
        }
        ADD_FAILURE() << "the call was not refused";
        return CharonError::Kind::unreachable;
    }

    platform::testing::TemporaryDirectory dir{"relay"};
    std::unique_ptr<FakeCharon> charon;
    std::shared_ptr<IkeRelay> relay;
    std::unique_ptr<ipc::Listener> listener;
    std::thread serving;
    std::mutex mutex;
    std::vector<std::shared_ptr<ipc::Connection>> connections;
};

TEST_F(IkeRelayTest, OwnerStartsAndStopsAndGetsTheEvents) {
    std::vector<CharonEvent> ownerEvents, otherEvents;
    auto owner = linkAs(kOwner, &ownerEvents);
    auto other = linkAs(kOther, &otherEvents);

    owner->loadConnection(settings());
    owner->start("alice", "s3cret");
    // The start ends an earlier attempt of the owner's, loads the owner's settings again, then its
    // secret and the initiate.
    EXPECT_EQ(charon->commandNames(), (std::vector<std::string>{"load-conn", "terminate", "unload-shared", "load-conn",
                                                                "load-shared", "initiate"}));
    EXPECT_EQ(relay->activeOwner(), kOwner);
    // The connection charon gets is the application's, named for its owner, whatever the caller.
    const auto name = relayConnectionName(kOwner);
    EXPECT_NE(charon->commands()[0].message.section(name), nullptr);
    EXPECT_EQ(charon->commands()[4].message.text("id"), name + "-eap");
    EXPECT_EQ(charon->commands()[5].message.text("ike"), name);

    vici::Message up;
    up.set("up", "yes").setSection(name, vici::Message().set("state", "ESTABLISHED"));
    charon->emit("child-updown", up);
    ASSERT_TRUE(platform::testing::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !ownerEvents.empty();
    }));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(ownerEvents.front().kind, CharonEvent::Kind::childUpDown);
        EXPECT_TRUE(ownerEvents.front().up);
    }

    // Another uid can neither end, replace nor unload the running connection.
    charon->clear();
    EXPECT_EQ(failure([&] { other->stop(); }), CharonError::Kind::failed);
    EXPECT_EQ(failure([&] { other->loadConnection(settings()); }), CharonError::Kind::failed);
    EXPECT_EQ(failure([&] { other->unloadConnection(); }), CharonError::Kind::failed);
    // Lets queued work finish first; a command sent late by a refused call would otherwise slip
    // past the check for none.
    relay->drain();
    EXPECT_TRUE(charon->commands().empty());

    owner->stop();
    EXPECT_EQ(charon->commandNames(), (std::vector<std::string>{"terminate", "unload-shared"}));
    EXPECT_EQ(relay->activeOwner(), std::nullopt);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(otherEvents.empty());
}

// A gateway that refuses the member: charon reports the IKE_SA down before it answers the
// initiate. The owner still hears how the start ended, with the gateway's reason: without it, its
// connection would wait in "connecting" for good.
TEST_F(IkeRelayTest, AStartRefusedWhileItsInitiateIsUnansweredIsToldToTheOwnerWithTheReason) {
    std::vector<CharonEvent> ownerEvents;
    auto owner = linkAs(kOwner, &ownerEvents);
    owner->loadConnection(settings());
    charon->holdAnswer("initiate");
    // On a thread of its own, because start() comes back only at charon's first word on the
    // initiate, which this test sends further down.
    auto started = std::async(std::launch::async, [&] { owner->start("alice", "s3cret"); });
    ASSERT_TRUE(platform::testing::waitUntil([&] {
        const auto names = charon->commandNames();
        return !names.empty() && names.back() == "initiate";
    }));
    // charon's first word on the initiate: the attempt has begun, and the gateway's notify.
    const auto name = relayConnectionName(kOwner);
    charon->emit("control-log", vici::Message().set("msg", "received AUTHENTICATION_FAILED notify error"));
    // The initiate is still unanswered, so this shows that start() returns on the log line alone.
    // The get() after it rethrows whatever start() threw.
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    started.get();
    // The IKE_SA is gone before the initiate is answered.
    vici::Message down;
    down.setSection(name, vici::Message().set("state", "DESTROYING"));
    charon->emit("ike-updown", down);
    ASSERT_TRUE(platform::testing::waitUntil([&] {
        std::lock_guard lock(mutex);
        return !ownerEvents.empty();
    }));
    // The relay has to finish with the IKE_SA's end before the answer comes, as this order is the
    // case under test. The new answer is set before the release, because the fake looks it up once
    // the hold is gone.
    relay->drain();
    charon->setAnswer("initiate", vici::Message().set("success", "no").set("errmsg", "establishing CHILD_SA failed"));
    charon->releaseAnswer("initiate");
    ASSERT_TRUE(platform::testing::waitUntil([&] {
        std::lock_guard lock(mutex);
        return ownerEvents.back().kind == CharonEvent::Kind::connectFailed;
    })) << "the owner heard only the IKE_SA's end";
    std::lock_guard lock(mutex);
    // The reason comes from the notify in the log line, not from the errmsg "establishing CHILD_SA
    // failed" in the answer.
    EXPECT_EQ(ownerEvents.back().reason, "AUTHENTICATION_FAILED");
    EXPECT_EQ(ownerEvents.front().kind, CharonEvent::Kind::ikeUpDown);
    EXPECT_FALSE(ownerEvents.front().up);
}

// What an earlier helper left in charon is ended, and nothing that is not ours.
TEST_F(IkeRelayTest, LeftoversOfOursAreEndedAndNothingElse) {
    const auto ours = relayConnectionName(kOwner);
    // Four names, of which two are expected to go: the one for kOwner's uid and the bare
    // kConnectionName. The one ending in "-uidx" begins with kConnectionName but has no number for
    // a uid, so matching by prefix alone would fail here.
    charon->setAnswer("get-conns", vici::Message().setList("conns", {"someone-elses", ours, kConnectionName,
                                                                     std::string(kConnectionName) + "-uidx"}));
    charon->setAnswer("get-shared", vici::Message().setList("keys", {"someone-elses-eap", ours + "-eap"}));
    relay->endLeftovers();
    std::vector<std::string> unloaded;
    for (const auto& c : charon->commands()) {
        if (c.name == "unload-conn") unloaded.push_back("conn " + c.message.text("name"));
        if (c.name == "unload-shared") unloaded.push_back("secret " + c.message.text("id"));
    }
    EXPECT_EQ(unloaded, (std::vector<std::string>{"conn " + ours, std::string("conn ") + kConnectionName,
                                                  "secret " + ours + "-eap"}));
}

TEST_F(IkeRelayTest, RequestsOutsideTheApplicationsConnectionNeverReachCharon) {
    namespace K = relay::key;
    // A request the relay accepts, as the load after the cases shows. The load cases each change
    // or add a single key of it through with(), which works on a copy, so the refusal can only
    // come from that key.
    const nlohmann::json good = {{K::kServer, "10.201.0.1"}, {K::kRemoteIdentifier, "10.201.0.1"},
                                 {K::kUsername, "alice"},     {K::kIkeProposal, "aes256gcm16-prfsha384-modp3072"},
                                 {K::kEspProposal, "aes256-sha256"}, {K::kIkeLifetimeMinutes, 480},
                                 {K::kTrustRoot, roots().pem(roots().trusted)}, {K::kUdpEncapsulation, 1}};
    auto with = [&](const char* key, nlohmann::json value) {
        auto args = good;
        args[key] = std::move(value);
        return args;
    };
    struct Case {
        const char* name;
        std::string selector;
        nlohmann::json args;
    };
    const std::vector<Case> cases = {
        {"another connection name", relay::kLoadConnection, with("name", "someone-elses")},
        {"host name as server", relay::kLoadConnection, with(K::kServer, "vpn.example.com")},
        {"line break in an identifier", relay::kLoadConnection, with(K::kRemoteIdentifier, "gw\n}")},
        {"raw proposal text", relay::kLoadConnection, with(K::kIkeProposal, "aes256 } children {")},
        {"not a certificate", relay::kLoadConnection, with(K::kTrustRoot, "/etc/shadow")},
        {"a root the helper does not trust", relay::kLoadConnection, with(K::kTrustRoot, roots().pem(roots().foreign))},
        {"the trusted root and more", relay::kLoadConnection,
         with(K::kTrustRoot, roots().pem(roots().trusted) + roots().pem(roots().foreign))},
        {"start without a load", relay::kStart, {{K::kUsername, "alice"}, {K::kPassword, "s3cret"}}},
        {"terminate by name", relay::kStop, {{"ike", "someone-elses"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = rawCall(kOwner, c.selector, c.args);
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->code, ipc::ErrorCode::badArguments);
    }
    // A load by one uid cannot be started by another, nor for another user name.
    ASSERT_FALSE(rawCall(kOwner, relay::kLoadConnection, good).error.has_value());
    // Drops the load-conn of the accepted request, so that the final check sees just what the two
    // starts send.
    charon->clear();
    EXPECT_EQ(rawCall(kOther, relay::kStart, {{K::kUsername, "alice"}, {K::kPassword, "x"}}).error->code,
              ipc::ErrorCode::badArguments);
    EXPECT_EQ(rawCall(kOwner, relay::kStart, {{K::kUsername, "mallory"}, {K::kPassword, "x"}}).error->code,
              ipc::ErrorCode::badArguments);
    relay->drain();
    EXPECT_TRUE(charon->commands().empty());
}

// Once the helper has begun to stop, no start is taken: a tunnel started then would outlive it.
TEST_F(IkeRelayTest, NoStartIsTakenOnceTheHelperStops) {
    std::vector<CharonEvent> events;
    auto owner = linkAs(kOwner, &events);
    // Loaded before refuseStarts(), so that the start has settings to use and a missing load
    // cannot be why it is refused. The kind is unreachable here, where a call against another
    // owner's connection gives failed.
    owner->loadConnection(settings());
    relay->refuseStarts();
    charon->clear();
    EXPECT_EQ(failure([&] { owner->start("alice", "s3cret"); }), CharonError::Kind::unreachable);
    relay->drain();
    EXPECT_EQ(charon->commandNames(), std::vector<std::string>{});
    EXPECT_EQ(relay->activeOwner(), std::nullopt);
}

TEST_F(IkeRelayTest, AnUnansweringHelperIsInstalledOnceThenReached) {
    const auto late = (dir.path() / "late.sock").string();
    int asked = 0;
    // Nothing listens at this path yet, so the link turns to its installer callback. A false from
    // it ends the call as unreachable, without a second question.
    RelayCharonLink refused(late, [&] {
        ++asked;
        return false;
    });
    EXPECT_EQ(failure([&] { refused.stop(); }), CharonError::Kind::unreachable);
    EXPECT_EQ(asked, 1);

    // The installer puts the helper in place; the same call then reaches it.
    std::unique_ptr<ipc::Listener> installed;
    std::thread installedServing;
    auto iface = std::make_shared<ipc::Interface>("helper");
    // The second listener exports entries of the same relay, so what arrives at the late socket
    // shows up in the same fake.
    relay->addEntries(*iface);
    RelayCharonLink link(late, [&] {
        ++asked;
        installed = std::make_unique<ipc::Listener>(
            ipc::Listener::Options{late, 0666, {}}, [](const ipc::PeerCredentials&) { return true; },
            [iface](std::shared_ptr<ipc::Connection> c) {
                c->setExportedInterface(iface);
                c->resume();
            });
        // Listening before true is returned, because the link tries the socket again after that.
        installed->start();
        installedServing = std::thread([&] { installed->run(); });
        return true;
    });
    charon->clear();
    link.stop();
    // The count runs on from the first link: 1 there and 1 here. Both commands go out although
    // nothing was started.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(charon->commandNames(), (std::vector<std::string>{"terminate", "unload-shared"}));
    // The thread has to be joined before it goes out of scope, and run() has to be ended before
    // that.
    installed->stop();
    installedServing.join();
}

}  // namespace
}  // namespace platform::vpnprofile
