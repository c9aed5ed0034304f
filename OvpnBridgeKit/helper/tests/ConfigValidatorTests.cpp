/*
 * Tests the configuration checks and the separate reader program that opens a file with the
 * caller's identity. The first tests hand text straight to fromContents; the later ones create
 * files in a temporary folder and go through the reader, which is started from a descriptor held
 * open for the whole run. Tests that change owners or read as another user need root. Several end
 * by asking waitpid for leftover children, so a test must reap every process it starts.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OvpnBridgeKit/ChildProcess.h"
#include "OvpnBridgeKit/ConfigValidator.h"
#include "testing/TestSupport.h"

using namespace OvpnBridgeKit;
namespace fs = std::filesystem;

namespace {
// The helper's reader program, held open as the helper holds it after verifying it.
int readerFd() {
    // Opened at the first call and shared by all tests. It stays open until the process ends, so
    // callers must not close it.
    static const int fd = ::open(CONFIG_READER_PATH, O_RDONLY | O_CLOEXEC);
    return fd;
}

// Gives no time limit of its own; the test for slow readers calls the constructor directly to pass
// one.
ConfigValidator readAs(const std::string& path, const FileAccess& caller) {
    return ConfigValidator(path, caller, readerFd());
}

const std::string kGood =
    "client\ndev tun\nproto udp\nremote 10.0.0.1 1194\nauth-user-pass\n<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n"
    "-----END CERTIFICATE-----\n</ca>\nkey-direction 1\n<tls-auth>\n#\n# 2048 bit OpenVPN static key\n#\n"
    "-----BEGIN OpenVPN Static key V1-----\n00ff\n-----END OpenVPN Static key V1-----\n</tls-auth>";
}  // namespace

// Each case compares the whole message, including the line number counted from 1. For a block that
// is never closed the number is that of its opening tag; for a wrong tag inside a block it is that
// of the wrong tag.
TEST(ConfigValidator, HostileConfigurationsAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::string text;
        std::string problem;
    };
    // "verb 3" and 250 blanks put "up" at offset 256, beyond what a 256-byte line buffer holds. A
    // parser reading through such a buffer would take the rest as a line of its own and see a
    // directive there.
    const std::string longLine = "verb 3" + std::string(250, ' ') + "up /bin/sh";
    // The NUL case states its length, 7 + 6 + 1 + 5 = 19, because a string made from the literal
    // alone would stop at the NUL. The case with the colon-separated text expects a message
    // without that text, so a refusal does not repeat contents that are no directive name.
    const Case cases[] = {
        {"up", kGood + "\nup /tmp/x.sh", "Directive not allowed: up (line 20)"},
        {"down", kGood + "\ndown /tmp/x.sh", "Directive not allowed: down (line 20)"},
        {"route-up", "client\nroute-up '/bin/sh -c id'", "Directive not allowed: route-up (line 2)"},
        {"tls-verify", "client\ntls-verify /bin/true", "Directive not allowed: tls-verify (line 2)"},
        {"plugin", "plugin /tmp/evil.so", "Directive not allowed: plugin (line 1)"},
        {"script-security", "script-security 3", "Directive not allowed: script-security (line 1)"},
        {"engine", "engine dynamic", "Directive not allowed: engine (line 1)"},
        {"management", "management 0.0.0.0 7505", "Directive not allowed: management (line 1)"},
        {"config", "config /etc/shadow", "Directive not allowed: config (line 1)"},
        {"log", "log /etc/passwd", "Directive not allowed: log (line 1)"},
        {"status", "status /etc/passwd 1", "Directive not allowed: status (line 1)"},
        {"writepid", "writepid /etc/passwd", "Directive not allowed: writepid (line 1)"},
        {"ca file", "ca /etc/shadow", "Directive not allowed: ca (line 1)"},
        {"secret", "secret /root/key", "Directive not allowed: secret (line 1)"},
        {"chroot", "chroot /tmp", "Directive not allowed: chroot (line 1)"},
        {"dev-node", "dev-node /etc/passwd", "Directive not allowed: dev-node (line 1)"},
        {"mktun", "mktun", "Directive not allowed: mktun (line 1)"},
        {"rmtun", "client\nrmtun", "Directive not allowed: rmtun (line 2)"},
        {"user", "user nobody", "Directive not allowed: user (line 1)"},
        {"group", "group nogroup", "Directive not allowed: group (line 1)"},
        {"text that is no directive name is not repeated", "root:$y$j9T$secret:19000:0:99999:7:::",
         "Directive not allowed (line 1)"},
        {"double-dash form", "--up /bin/sh", "Directive not allowed: --up (line 1)"},
        {"quoted name", "\"up\" /bin/sh", "Directive not allowed: \"up\" (line 1)"},
        {"capitals", "CLIENT", "Directive not allowed: CLIENT (line 1)"},
        {"semicolon comment", "; up /bin/sh", "Directive not allowed: ; (line 1)"},
        {"glued name", "remote-randomly", "Directive not allowed: remote-randomly (line 1)"},
        {"auth-user-pass file", "auth-user-pass /root/creds", "Directive auth-user-pass must not name a file (line 1)"},
        {"unknown block", "client\n<connection>\nremote x\n</connection>", "Inline block <connection> is not allowed (line 2)"},
        {"key block", "<key>\nxx\n</key>", "Inline block <key> is not allowed (line 1)"},
        {"unclosed block", "client\n<ca>\nup /bin/sh", "Inline block <ca> is not closed (line 2)"},
        {"close with trailing text", "<ca>\nx\n</ca>up\nup /bin/sh\n</ca>", "Unexpected tag inside <ca> (line 3)"},
        {"capital close", "<ca>\nx\n</CA>\n", "Unexpected tag inside <ca> (line 3)"},
        {"tag with text", "<ca> extra\n</ca>", "Malformed inline tag (line 1)"},
        {"stray close", "</ca>", "Malformed inline tag (line 1)"},
        {"NUL", std::string("client\nverb 3\0up /x", 19), "Control character (line 2)"},
        {"lone CR", "client\rup /bin/sh", "Control character (line 1)"},
        {"vertical tab", "client\vup", "Control character (line 1)"},
        {"escape", "client \x1b[2J", "Control character (line 1)"},
        {"line separator", "client\xe2\x80\xa8up /bin/sh", "Line separator character (line 1)"},
        {"long line split by openvpn", longLine, "Line too long (line 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = ConfigValidator::fromContents(c.text);
        EXPECT_FALSE(v.isValid());
        // The fallback text turns a wrongly accepted configuration into a readable mismatch
        // instead of an access to an empty optional.
        EXPECT_EQ(v.firstProblem().value_or("<valid>"), c.problem);
    }
}

TEST(ConfigValidator, OrdinaryFormsPass) {
    // Several of these are close neighbours of refused forms. Blanks after auth-user-pass name no
    // file, a CR directly before LF is a line ending while a lone CR is a control character, and
    // blanks may follow a closing tag while other text may not. An empty configuration passes too.
    const char* good[] = {
        "client",
        "  client\n\t# indented comment\n   \n",
        "remote-random",
        "scramble obfuscate secret",
        "auth-user-pass",
        "auth-user-pass   ",
        "client\r\nverb 3\r\n",
        "<ca>\nx\n</ca>   \n<tls-auth>\n#\n</tls-auth>",
        "<ca>\nx\n</ca>\n<tls-auth>\ny\n</tls-auth>",
        "",
    };
    for (const char* text : good) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ConfigValidator::fromContents(text).firstProblem(), std::nullopt);
    }
    EXPECT_EQ(ConfigValidator::fromContents(kGood).firstProblem(), std::nullopt);
    // The byte 0xff occurs nowhere in UTF-8, so this throws instead of reporting a problem with a
    // line number.
    EXPECT_THROW(ConfigValidator::fromContents("client\xff"), ConfigValidator::Error);
}

TEST(ConfigValidator, FileIsReadWithoutLinksFromItsOwnerOnly) {
    // Root names files: the precise reason for each refusal.
    const platform::testing::TemporaryDirectory directory("validator");
    const std::string dir = directory.path().string();
    ::chmod(dir.c_str(), 0755);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir + "/" + name) << text;
        return dir + "/" + name;
    };
    // User 0, group 0 and no further groups: permissions do not stand in the way, so each refusal
    // below comes from the kind, size or content of the file.
    const FileAccess root{0, 0, {}};
    const std::string good = write("good.ovpn", "client\n");
    fs::create_symlink(good, dir + "/link.ovpn");
    // One byte above the limit, the smallest size that must be refused.
    const std::string big = write("big.ovpn", std::string(ConfigValidator::kMaxConfigSize + 1, '#'));
    // 0xc3 opens a two-byte UTF-8 sequence whose second byte is missing, so the file ends in the
    // middle of a character.
    const std::string notText = write("bin.ovpn", "client\n\xc3");
    fs::create_hard_link(good, dir + "/hard.ovpn");
    ::mkfifo((dir + "/fifo.ovpn").c_str(), 0600);

    struct Case {
        std::string path;
        ConfigValidator::ConfigError error;
        const char* message;
    };
    // The symbolic link, the hard link, the FIFO and the folder share one answer. The FIFO has no
    // writer, so an ordinary blocking open for reading would hang there.
    const std::vector<Case> cases = {
        {dir + "/missing.ovpn", ConfigValidator::ConfigError::fileNotFound, "Config file doesn't exist."},
        {dir + "/link.ovpn", ConfigValidator::ConfigError::notRegularFile, "Config file is a link or not a regular file."},
        {dir + "/hard.ovpn", ConfigValidator::ConfigError::notRegularFile, "Config file is a link or not a regular file."},
        {dir + "/fifo.ovpn", ConfigValidator::ConfigError::notRegularFile, "Config file is a link or not a regular file."},
        {dir, ConfigValidator::ConfigError::notRegularFile, "Config file is a link or not a regular file."},
        {big, ConfigValidator::ConfigError::tooLarge, "Config file is too large."},
        {notText, ConfigValidator::ConfigError::cantRead, "Config file can't be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            ConfigValidator v = readAs(c.path, root);
            // ADD_FAILURE records the error and lets the loop go on to the remaining cases, where
            // FAIL would leave the test.
            ADD_FAILURE() << "accepted";
        } catch (const ConfigValidator::Error& e) {
            EXPECT_EQ(e.code(), c.error);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // While this second name exists, good.ovpn has a link count of 2 and is itself a hard-linked
    // file. Removing the name brings the count back to 1 before the file is read as the accepted
    // case.
    fs::remove(dir + "/hard.ovpn");
    ConfigValidator ok = readAs(good, root);
    EXPECT_TRUE(ok.isValid());
    EXPECT_EQ(ok.contents(), "client\n");
}

TEST(ConfigValidator, AnotherUserGetsOneAnswerForEveryFileItMayNotUse) {
    // Root is needed twice: to give files to other users with chown, and to start a reader that
    // takes on another identity.
    ASSERT_EQ(::geteuid(), 0u) << "reads files as another user";
    const uid_t nobody = 65534;
    const FileAccess caller{nobody, nobody, {}};
    const platform::testing::TemporaryDirectory directory("validator");
    const std::string dir = directory.path().string();
    ::chmod(dir.c_str(), 0755);
    // Writes the file as root first and sets owner and mode afterwards, so even a file of mode
    // 0000 gets its contents. The check on chown is an EXPECT because ASSERT returns without a
    // value, which a lambda returning a string does not allow.
    auto write = [&](const std::string& path, uid_t owner, mode_t mode) {
        std::ofstream(path) << "client\n";
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string own = write(dir + "/own.ovpn", nobody, 0600);
    // Belongs to root and gets mode 0700, so the caller cannot pass through it even to a file it
    // owns.
    fs::create_directory(dir + "/closed");
    ::chmod((dir + "/closed").c_str(), 0700);
    ::mkfifo((dir + "/fifo.ovpn").c_str(), 0666);
    EXPECT_EQ(::chown((dir + "/fifo.ovpn").c_str(), nobody, nobody), 0);
    const std::string rootOnly = write(dir + "/root-only.ovpn", 0, 0600);
    fs::create_symlink(own, dir + "/link.ovpn");
    fs::create_symlink(rootOnly, dir + "/link-to-root-only.ovpn");
    fs::create_symlink("/etc/shadow", dir + "/link-to-shadow");
    fs::create_symlink(dir + "/closed", dir + "/way-in");  // a link to a folder it may not enter
    // The last entry takes 22 bytes: 11 for /etc/shadow, the NUL, 9 for /own.ovpn and the
    // literal's own closing NUL. Built without a length it would be plain /etc/shadow and repeat
    // an earlier case.
    const std::string paths[] = {
        write(dir + "/root-owned.ovpn", 0, 0644),           // readable, but root's
        rootOnly,                                           // root's alone
        write(dir + "/closed/own.ovpn", nobody, 0600),      // its own, in a folder it cannot enter
        dir + "/way-in/own.ovpn",                           // the same through a link to the folder
        write(dir + "/unreadable.ovpn", nobody, 0000),      // its own, but it took its own rights away
        write(dir + "/other.ovpn", nobody + 1, 0644),       // another user's
        "/etc/shadow",
        dir + "/missing.ovpn",
        dir + "/fifo.ovpn",                                  // must not block the reader
        dir + "/",                                           // a folder
        dir + "/link.ovpn",                                  // a link, even to its own file
        dir + "/link-to-root-only.ovpn",
        dir + "/link-to-shadow",
        "/proc/self/fd/0",                                   // the reader's own descriptors
        std::string("/etc/shadow\0/own.ovpn", 22),          // a NUL would cut the path short
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        try {
            ConfigValidator v = readAs(path, caller);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigValidator::Error& e) {
            // Code and text must be the same for every path. A difference would tell the caller
            // whether a file exists, what kind it is or whom it belongs to, in places it cannot
            // look into itself.
            EXPECT_EQ(e.code(), ConfigValidator::ConfigError::cantRead);
            EXPECT_STREQ(e.what(), "Config file can't be read.");
        }
    }
    // The counterpart to the refusals: the same identity does get its own readable file, so the
    // cases above do not fail merely because reading as this user fails.
    EXPECT_EQ(readAs(own, caller).contents(), "client\n");
    // Its own file too large is told as such.
    const std::string big = dir + "/big.ovpn";
    std::ofstream(big) << std::string(ConfigValidator::kMaxConfigSize + 1, '#');
    ASSERT_EQ(::chown(big.c_str(), nobody, nobody), 0);
    try {
        readAs(big, caller);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigValidator::Error& e) {
        EXPECT_EQ(e.code(), ConfigValidator::ConfigError::tooLarge);
        EXPECT_STREQ(e.what(), "Config file is too large.");
    }
    // Every reader has been reaped.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // With WNOHANG, waitpid returns 0 while a child still runs and a pid for one that has just
    // been collected. Only -1 with ECHILD shows that no child is left.
    EXPECT_EQ(errno, ECHILD);
}

// The reader runs as the caller, who can stop it or keep it busy; the helper serves one request
// at a time, so a reader that does not answer and end in time is killed and the file refused.
// Stand-ins given the reader's arguments: sleep never answers, yes never stops answering.
TEST(ConfigValidator, AReaderThatDoesNotEndInTimeIsKilledAndTheFileRefused) {
    const platform::testing::TemporaryDirectory directory("validator");
    const std::string path = (directory.path() / "own.ovpn").string();
    std::ofstream(path) << "client\n";
    for (const char* program : {"/bin/sleep", "/usr/bin/yes"}) {
        SCOPED_TRACE(program);
        const int fd = ::open(program, O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // These ids reach the program as arguments, and sleep takes them as seconds: 1000 and 1000
        // add up to 2000 seconds. Root's ids, 0 and 0, would let it end at once and the time limit
        // would go untested.
        for (const FileAccess& caller : {FileAccess{1000, 1000, {}}, FileAccess{65534, 65534, {}}}) {
            try {
                // The short limit keeps the test quick: two programs with two callers make four
                // runs, about 1.2 seconds if each uses up its 300 ms.
                ConfigValidator v(path, caller, fd, std::chrono::milliseconds(300));
                ADD_FAILURE() << "accepted";
            } catch (const ConfigValidator::Error& e) {
                // Running out of time gives the same code as a file that cannot be read.
                EXPECT_EQ(e.code(), ConfigValidator::ConfigError::cantRead);
            }
        }
        ::close(fd);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // A reader that was killed but not waited for would remain as a zombie and make waitpid return
    // its pid here.
    EXPECT_EQ(errno, ECHILD);
}

TEST(ConfigValidator, TheCallersSupplementaryGroupsOpenWhatTheyOpenForIt) {
    ASSERT_EQ(::geteuid(), 0u) << "reads files as another user";
    const uid_t nobody = 65534;
    const gid_t team = 4242;  // a group of no one on this machine
    const platform::testing::TemporaryDirectory directory("validator");
    const std::string dir = directory.path().string();
    ::chmod(dir.c_str(), 0755);
    // The folder belongs to root and the group, with mode 0710, so the caller's only way through
    // is the group's execute right. The file inside is the caller's own with mode 0600, which
    // leaves passage through the folder as the one thing that differs between the four calls
    // below.
    const std::string teamFolder = dir + "/team";
    fs::create_directory(teamFolder);
    ASSERT_EQ(::chown(teamFolder.c_str(), 0, team), 0);
    ::chmod(teamFolder.c_str(), 0710);  // only the group may pass through
    const std::string path = teamFolder + "/own.ovpn";
    std::ofstream(path) << "client\n";
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    ::chmod(path.c_str(), 0600);

    // The group that matters comes second in the list, so applying only the first entry would fail
    // here.
    EXPECT_EQ(readAs(path, FileAccess{nobody, nobody, {100, team}}).contents(), "client\n");
    // The same right held as the primary group, with no supplementary ones.
    EXPECT_EQ(readAs(path, FileAccess{nobody, team, {}}).contents(), "client\n");
    // Without the group the file stays out of reach although the caller owns it. This also shows
    // that the reader does not keep groups of the root process that started it.
    EXPECT_THROW(readAs(path, FileAccess{nobody, nobody, {}}), ConfigValidator::Error);
    // Holding some other group does not help.
    EXPECT_THROW(readAs(path, FileAccess{nobody, nobody, {100}}), ConfigValidator::Error);
}

// The reader program on its own: arguments it cannot trust end it with the failure status before
// it opens anything; good ones give the file on standard output. The path comes on standard input.
TEST(ConfigValidator, TheReaderRefusesArgumentsThatDoNotParse) {
    using namespace ConfigReaderProtocol;
    const platform::testing::TemporaryDirectory directory("validator");
    const std::string file = (directory.path() / "own.ovpn").string();
    std::ofstream(file) << "client\n";
    // The NUL marks the end of the path on standard input. It is added as a string of length 1
    // because appending the literal "\0" would add nothing.
    const std::string path = file + std::string(1, '\0');
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string input;
        int status;
        std::string output;
    };
    // The arguments are the program name, uid, gid and then any number of further groups.
    // 4294967295 is 2^32 - 1, the same bits as a uid of -1, which the system calls that change ids
    // read as "leave unchanged"; accepting it could leave the reader running as root. 99999999999
    // does not fit in 32 bits and must not be cut down to some other user's id.
    const std::vector<Case> cases = {
        {"good", {kProgramName, "0", "0"}, path, readOk, "client\n"},
        {"good with groups", {kProgramName, "0", "0", "0", "4242"}, path, readOk, "client\n"},
        {"text after the path is not read", {kProgramName, "0", "0"}, path + "/etc/shadow", readOk, "client\n"},
        {"path without its end", {kProgramName, "0", "0"}, file, readFailed, ""},
        {"no path", {kProgramName, "0", "0"}, "", readFailed, ""},
        {"path too long", {kProgramName, "0", "0"}, std::string(kMaxPathLength + 1, '/') + '\0', readFailed, ""},
        {"missing gid", {kProgramName, "0"}, path, readFailed, ""},
        {"uid with letters", {kProgramName, "0x1", "0"}, path, readFailed, ""},
        {"negative uid", {kProgramName, "-1", "0"}, path, readFailed, ""},
        {"no-id uid", {kProgramName, "4294967295", "0"}, path, readFailed, ""},
        {"uid too large", {kProgramName, "99999999999", "0"}, path, readFailed, ""},
        {"blank gid", {kProgramName, "65534", " 65534"}, path, readFailed, ""},
        {"empty group", {kProgramName, "65534", "65534", ""}, path, readFailed, ""},
        {"group with text", {kProgramName, "65534", "65534", "12abc"}, path, readFailed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new process for each case, with an empty environment, so nothing carries over from one
        // case to the next.
        const ChildProcess reader = ChildProcess::spawn(readerFd(), c.argv, {});
        // A reader that refused its arguments may be gone already.
        ::signal(SIGPIPE, SIG_IGN);
        (void)!::write(reader.stdinFd(), c.input.data(), c.input.size());
        ::signal(SIGPIPE, SIG_DFL);
        // End its input (the descriptor stays the reader object's to close).
        const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup3(devNull, reader.stdinFd(), O_CLOEXEC);
        ::close(devNull);
        // Read to the end before waiting: read returns 0 once the reader has ended and its side of
        // the pipe is closed, so the output is complete.
        std::string output;
        char buf[256];
        ssize_t n;
        while ((n = ::read(reader.stdoutFd(), buf, sizeof(buf))) > 0) output.append(buf, static_cast<std::size_t>(n));
        const siginfo_t ended = reader.wait();
        EXPECT_EQ(ended.si_code, CLD_EXITED);
        EXPECT_EQ(ended.si_status, c.status);
        // A refusal must leave standard output empty as well as return the failure status.
        EXPECT_EQ(output, c.output);
    }
}

// Paths the helper does not hand over, and a reader that ends before it takes its path: a clear
// refusal, no SIGPIPE for the helper, no child left.
TEST(ConfigValidator, PathsTheReaderCannotTakeAreRefusedWithoutHarmToTheHelper) {
    // Root may open both files, so a refusal here is due to the path itself.
    const FileAccess root{0, 0, {}};
    for (const std::string& path : {std::string(ConfigReaderProtocol::kMaxPathLength + 1, '/'),
                                    std::string("/etc/hostname\0x", 15)}) {
        // The length stands for the path in the trace, since one path is very long and the other
        // contains a NUL.
        SCOPED_TRACE(path.size());
        try {
            readAs(path, root);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigValidator::Error& e) {
            EXPECT_EQ(e.code(), ConfigValidator::ConfigError::cantRead);
        }
    }
    // An identity the reader refuses ends it at once, perhaps before the helper writes the path.
    for (int i = 0; i < 100; ++i) {
        // Whether the reader is gone before the path is written depends on timing, so 100 rounds
        // give both orders a chance. An unhandled SIGPIPE would end the whole test program, not
        // just fail this check.
        EXPECT_THROW(readAs("/etc/hostname", FileAccess{static_cast<uid_t>(-1), 0, {}}), ConfigValidator::Error);
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}
