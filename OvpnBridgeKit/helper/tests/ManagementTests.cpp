/*
 * Checks how management-interface lines are parsed and how the client reacts to them. The parsing
 * tests hand single lines to the parse and escape functions and need no socket. The client tests
 * start a Session: a fake server plays openvpn, a real ClientDriver connects to its socket, and
 * the test sends lines one way and reads the driver's commands the other way. Delegate calls come
 * back as strings in an event log, so the order in which a test reads commands and events is part
 * of what it checks.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "EventLog.h"
#include "FakeManagementServer.h"
#include "OvpnBridgeKit/ClientDriver.h"
#include "OvpnBridgeKit/ManagementCommands.h"

using namespace OvpnBridgeKit;
using namespace std::chrono_literals;

TEST(ManagementParsing, LineKindsAndStateLines) {
    EXPECT_EQ(parseOvpnCommand(">HOLD:Waiting for hold release:0"), OvpnCommand::hold);
    // The kind is decided by the start of the line, so the ">HOLD:" further on must not turn this
    // into a hold.
    EXPECT_EQ(parseOvpnCommand(">STATE:1,CONNECTED,>HOLD:"), OvpnCommand::state);
    EXPECT_EQ(parseOvpnCommand(">PASSWORD:Need 'Auth' username/password"), OvpnCommand::password);
    EXPECT_EQ(parseOvpnCommand(">BYTECOUNT:1,2"), OvpnCommand::byteCount);
    EXPECT_EQ(parseOvpnCommand("SUCCESS: hold release succeeded"), OvpnCommand::unknown);
    EXPECT_EQ(parseOvpnCommand(">state:1,CONNECTED,x,1,2"), OvpnCommand::unknown);

    // When `built` is false the line must be refused, and the fields after it are fillers that the
    // loop does not compare.
    struct Case {
        const char* line;
        bool built;
        StateCommand::State state;
        const char* localIp;
        const char* remoteIp;
    };
    using St = StateCommand::State;
    // An unlisted state name such as WAIT, or "connected" in lower case, still parses and gives
    // `unknown`. Empty address fields are accepted, but a line that stops before the fifth field
    // is refused. An IPv6 remote address is not kept whole: fd00::5 gives "" and 2001:db8::1 gives
    // "2001".
    const Case cases[] = {
        {">STATE:1797458245,CONNECTED,SUCCESS,10.8.0.6,10.0.0.1,1194,,", true, St::connected, "10.8.0.6", "10.0.0.1"},
        {">STATE:1797458245,RECONNECTING,ping-restart,,,,,", true, St::reconnecting, "", ""},
        {">STATE:1797458245,EXITING,SIGTERM,,,,,", true, St::exiting, "", ""},
        {">STATE:1797458245,WAIT,,,,,,", true, St::unknown, "", ""},
        {">STATE:1797458245,connected,SUCCESS,10.8.0.6,10.0.0.1", true, St::unknown, "10.8.0.6", "10.0.0.1"},
        {">STATE:1,CONNECTED,SUCCESS,10.8.0.2,fd00::5,1194", true, St::connected, "10.8.0.2", ""},
        {">STATE:1,CONNECTED,SUCCESS,10.8.0.2,2001:db8::1,1194", true, St::connected, "10.8.0.2", "2001"},
        {">STATE:1,CONNECTED,SUCCESS,10.8.0.2", false, St::unknown, "", ""},
        {">STATE:x,CONNECTED,SUCCESS,1,2", false, St::unknown, "", ""},
        {">STATE:1,,SUCCESS,1,2", false, St::unknown, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto s = StateCommand::parse(c.line);
        // ASSERT ends the test on a mismatch, before the lines below dereference an empty
        // optional.
        ASSERT_EQ(s.has_value(), c.built);
        if (!c.built) continue;
        EXPECT_EQ(s->state, c.state);
        EXPECT_EQ(s->localIp, c.localIp);
        EXPECT_EQ(s->remoteIp, c.remoteIp);
    }
}

TEST(ManagementParsing, PasswordAndByteCountLines) {
    using P = PasswordCommand::PasswordState;
    EXPECT_EQ(PasswordCommand::parse(">PASSWORD:Need 'Auth' username/password")->state, P::waitingForAuthData);
    EXPECT_EQ(PasswordCommand::parse(">PASSWORD:Verification Failed: 'Auth'")->state, P::authError);
    // A request for anything but 'Auth' gives no command, so a private key prompt is not taken for
    // a login prompt.
    EXPECT_FALSE(PasswordCommand::parse(">PASSWORD:Need 'Private Key' password").has_value());
    EXPECT_FALSE(PasswordCommand::parse(">PASSWORD:").has_value());

    auto b = ByteCountCommand::parse(">BYTECOUNT:12345,678");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->bytesIn, 12345);
    EXPECT_EQ(b->bytesOut, 678);
    // This count is above the int64 maximum: it becomes 0, while the line is still accepted and
    // the second count is kept.
    auto big = ByteCountCommand::parse(">BYTECOUNT:99999999999999999999,5");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->bytesIn, 0);
    EXPECT_EQ(big->bytesOut, 5);
    EXPECT_EQ(ByteCountCommand::parse(">BYTECOUNT:9223372036854775807,0")->bytesIn, INT64_MAX);
    // The whole line has to match, so trailing text or a missing number refuses it.
    EXPECT_FALSE(ByteCountCommand::parse(">BYTECOUNT:1,2 extra").has_value());
    EXPECT_FALSE(ByteCountCommand::parse(">BYTECOUNT:,2").has_value());
}

TEST(ManagementParsing, CredentialsAreEscapedAndCheckedForLineBreaks) {
    EXPECT_EQ(escapeSpecialCharsInAuthData("a\\\"b"), "a\\\\\\\"b");  // one backslash, one quote -> three backslashes and a quote
    // The outer quotes belong to the command and stay bare; only the quote inside the name gets a
    // backslash.
    EXPECT_EQ(usernameLine("al\"ice"), "username 'Auth' \"al\\\"ice\"\r\n");
    EXPECT_EQ(passwordLine("p\\w"), "password 'Auth' \"p\\\\w\"\r\n");
    EXPECT_TRUE(isSafeAuthData("s3cret with spaces 'and' \"quotes\""));
    // Escaping does not help with a line break: it would end the password command and make "signal
    // SIGTERM" a command of its own.
    EXPECT_FALSE(isSafeAuthData("pw\nsignal SIGTERM"));
    EXPECT_FALSE(isSafeAuthData("pw\r"));
    // The explicit length keeps the NUL and the "x" after it; built from the literal alone, the
    // string would end at "pw".
    EXPECT_FALSE(isSafeAuthData(std::string("pw\0x", 4)));
}

namespace {

// Flattens each delegate call into one string, so a single comparison covers the kind of event,
// its values and its place in the order.
class Events : public ClientDriverDelegate, public EventLog {
public:
    void clientDriverStateChange(const StateCommand& c) override {
        push("state:" + std::string(toString(c.state)) + ":" + c.localIp + ":" + c.remoteIp);
    }
    void clientDriverDataUsage(std::int64_t in, std::int64_t out) override {
        push("bytes:" + std::to_string(in) + ":" + std::to_string(out));
    }
    void clientDriverFailed() override { push("failed"); }
};

struct Session {
    explicit Session(std::string user = "alice", std::optional<std::string> password = "s3cret")
        : driver(server.path(), "/unused/config.ovpn", std::move(user), std::move(password)) {
        // The delegate is set before connecting, so an early event or failure is not lost.
        driver.setDelegate(events);
        driver.connect();
        connected = server.accept();
    }
    // Members are built in this order and destroyed in reverse: the driver's constructor needs the
    // server's path, and the driver is gone before the server.
    FakeManagementServer server;
    std::shared_ptr<Events> events = std::make_shared<Events>();
    ClientDriver driver;
    bool connected = false;
};

}  // namespace

TEST(ManagementClient, ReleasesHoldAnswersCredentialsAndReportsStates) {
    Session s("al\\\"ice", "p\"w\\");
    ASSERT_TRUE(s.connected);
    s.server.send(">INFO:OpenVPN Management Interface Version 5 -- type 'help' for more info\r\n");
    s.server.send(">HOLD:Waiting for hold release:0\r\n");
    // The INFO line gets no answer, so this is the first command. Both notifications are requested
    // before the release, while openvpn is still waiting.
    EXPECT_EQ(s.server.readLine(), "state on");
    EXPECT_EQ(s.server.readLine(), "bytecount 1");
    EXPECT_EQ(s.server.readLine(), "hold release");
    s.server.send("SUCCESS: real-time state notification set to ON\r\n>PASSWORD:Need 'Auth' username/password\r\n");
    // The name al\"ice goes out as al\\\"ice, each backslash and quote gaining a backslash of its
    // own.
    EXPECT_EQ(s.server.readLine(), "username 'Auth' \"al\\\\\\\"ice\"");
    EXPECT_EQ(s.server.readLine(), "password 'Auth' \"p\\\"w\\\\\"");
    s.server.send(">STATE:1,WAIT,,,,,,\r\n>STATE:2,AUTH,,,,,,\r\n>BYTECOUNT:12345,678\r\n");
    // WAIT and AUTH are reported too, as `unknown` with both addresses empty, hence the two
    // trailing colons.
    EXPECT_EQ(s.events->next(), "state:unknown::");
    EXPECT_EQ(s.events->next(), "state:unknown::");
    EXPECT_EQ(s.events->next(), "bytes:12345:678");
    s.server.send(">STATE:3,CONNECTED,SUCCESS,10.8.0.2,10.200.0.1,1194,,\r\n");
    EXPECT_EQ(s.events->next(), "state:connected:10.8.0.2:10.200.0.1");
    // A later hold names the rest openvpn leaves to its client after a failed attempt: nothing is
    // released before it has passed, then all three commands go again.
    s.server.send(">HOLD:Waiting for hold release:2\r\n");
    // The hold asks for 2 seconds, so one second of silence falls inside the rest; the hold with 0
    // above was answered without one.
    EXPECT_TRUE(s.server.quietFor(1s)) << "released before the rest";
    EXPECT_EQ(s.server.readLine(), "state on");
    EXPECT_EQ(s.server.readLine(), "bytecount 1");
    EXPECT_EQ(s.server.readLine(), "hold release");
    // openvpn closing the interface ends the client without a report.
    s.server.close();
    EXPECT_EQ(s.events->next(300ms), std::nullopt);
}

TEST(ManagementClient, LinesSplitAcrossReadsAreJoinedFirst) {
    Session s;
    ASSERT_TRUE(s.connected);
    const std::string stream = ">STATE:3,CONNECTED,SUCCESS,10.8.0.2,10.200.0.1,1194,,\r\n>BYTECOUNT:12345,678\r\n";
    // One byte per send, with a yield to let the reader run in between, makes reads end in the
    // middle of a line.
    for (char c : stream) {
        s.server.send(std::string(1, c));
        std::this_thread::yield();
    }
    EXPECT_EQ(s.events->next(), "state:connected:10.8.0.2:10.200.0.1");
    EXPECT_EQ(s.events->next(), "bytes:12345:678");
    // A burst longer than one read is split into lines once.
    std::string burst;
    for (int i = 0; i < 200; ++i) burst += ">BYTECOUNT:" + std::to_string(i) + ",1\r\n";
    s.server.send(burst);
    // The running number shows a lost, repeated or reordered line at once, and ASSERT stops at the
    // first one.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(s.events->next(), "bytes:" + std::to_string(i) + ":1");
}

TEST(ManagementClient, VerificationFailedAndUnsafeCredentialsReportFailure) {
    {
        Session s;
        ASSERT_TRUE(s.connected);
        s.server.send(">PASSWORD:Verification Failed: 'Auth'\r\n");
        EXPECT_EQ(s.events->next(), "failed");
        EXPECT_TRUE(s.server.quietFor(100ms));  // nothing is answered
    }
    {
        Session s("alice", "pw\r\nsignal SIGTERM");
        ASSERT_TRUE(s.connected);
        s.server.send(">PASSWORD:Need 'Auth' username/password\r\n");
        EXPECT_EQ(s.events->next(), "failed");
        // Silence here means that the user name, harmless in itself, is held back as well when the
        // password is refused.
        EXPECT_TRUE(s.server.quietFor(100ms));
    }
    {
        Session s("alice", std::nullopt);  // no password: only the user-name line
        ASSERT_TRUE(s.connected);
        s.server.send(">PASSWORD:Need 'Auth' username/password\r\n");
        EXPECT_EQ(s.server.readLine(), "username 'Auth' \"alice\"");
        EXPECT_TRUE(s.server.quietFor(100ms));
    }
}

// With no socket at the path, the failure has to arrive through the delegate; an exception from
// connect() would fail the test.
TEST(ManagementClient, MissingSocketReportsFailure) {
    auto events = std::make_shared<Events>();
    ClientDriver driver("/nonexistent/mgmt.sock", "", "u", std::nullopt);
    driver.setDelegate(events);
    driver.connect();
    EXPECT_EQ(events->next(), "failed");
}
