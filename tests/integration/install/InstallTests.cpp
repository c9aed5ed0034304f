// cmake --install of this build into temporary DESTDIR folders, as a package build or an
// administrator would run it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "AppDelegate.h"
#include "Core/LaunchAgentManager.h"
#include "OrbisInstallLayout.h"
#include "OvpnBridgeKit/ConfigReaderProtocol.h"
#include "OvpnBridgeKit/HelperConfiguration.h"
#include "bundle/Bundle.h"
#include "codesign/StaticCode.h"
#include "loginitem/DesktopEntry.h"
#include "loginitem/XdgLoginItems.h"
#include "testing/TestSupport.h"

namespace fs = std::filesystem;
using platform::codesign::SigningInformation;
using platform::codesign::StaticCode;

namespace {

constexpr const char* kPrefix = ORBIS_INSTALL_PREFIX;
const std::string kProgramFolder = orbis::install::kProgramFolder;
const std::string kBinFolder = orbis::install::kHelperBinariesFolder;
const std::string kApplication = kProgramFolder + "/TalvionOrbis";
const std::string kLauncher = kProgramFolder + "/TalvionOrbisLauncher";
const std::string kHelper = kProgramFolder + "/com.talvion.macos.orbis.helper";
const std::string kHelperInstall = kProgramFolder + "/com.talvion.macos.orbis.helper-install";
const std::string kOvpn = kBinFolder + "/ovpn";
const std::string kDnsTool = kBinFolder + "/com.talvion.macos.orbis.ovpnDnsManager";
const std::string kConfigReader = kBinFolder + "/" + OvpnBridgeKit::ConfigReaderProtocol::kProgramName;
const std::string kBinLink = std::string(kPrefix) + "/bin/talvion-orbis";
const std::string kDesktopEntry = std::string(kPrefix) + "/share/applications/com.talvion.macos.orbis.desktop";

struct ProcessResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs `argv` (no shell) with `environment` added to ours and `input` on its standard input;
// waits for it.
ProcessResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment = {},
                  const std::string& input = {}) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    int inputFds[2];
    if (::pipe2(inputFds, O_CLOEXEC) != 0) return {};
    // Small inputs only (a path): the pipe takes it whole before the child reads.
    (void)!::write(inputFds[1], input.data(), input.size());
    ::close(inputFds[1]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inputFds[0], 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(inputFds[0]);
    ProcessResult result;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0) result.output.append(buffer.data(), n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// `absolute` as staged under `destdir`.
fs::path staged(const fs::path& destdir, const std::string& absolute) {
    return destdir / fs::path(absolute).relative_path();
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// cmake --install of this build into `destdir`; empty on success, else the failure's output.
std::string installInto(const fs::path& destdir) {
    const auto result = run({ORBIS_CMAKE_COMMAND, "--install", platform::testing::binaryDir().string()},
                            {{"DESTDIR", destdir.string()}});
    return result.status == 0 ? std::string() : "cmake --install failed:\n" + result.output;
}

void install(const fs::path& destdir) {
    const std::string failure = installInto(destdir);
    ASSERT_TRUE(failure.empty()) << failure;
}

// The five signed programs of an install, staged.
std::vector<fs::path> signedPrograms(const fs::path& destdir) {
    return {staged(destdir, kApplication), staged(destdir, kHelper), staged(destdir, kOvpn), staged(destdir, kDnsTool),
            staged(destdir, kConfigReader)};
}

// Every file's signature verifies, with one signer chain of leaf and root; that chain.
SigningInformation commonChain(const std::vector<fs::path>& files) {
    SigningInformation first;
    for (const auto& file : files) {
        SigningInformation info;
        try {
            info = StaticCode::atPath(file.string()).signingInformation();
        } catch (const std::exception& error) {
            ADD_FAILURE() << file << ": " << error.what();
            return {};
        }
        EXPECT_EQ(info.size(), 2u) << file;
        if (first.empty()) first = info;
        EXPECT_TRUE(platform::codesign::sameSigner(info, first)) << file << " is signed by another chain";
    }
    return first;
}

// Private keys in any of the encodings OpenSSL writes: PEM (PKCS#8, SEC1, encrypted) and the DER
// openings of a P-256 key as PKCS#8 and as SEC1.
bool holdsPrivateKey(const std::string& bytes) {
    static const std::string pkcs8Ec("\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 17);
    static const std::string sec1P256("\x30\x77\x02\x01\x01\x04\x20", 7);
    return bytes.find("PRIVATE KEY-----") != std::string::npos || bytes.find(pkcs8Ec) != std::string::npos ||
           bytes.find(sec1P256) != std::string::npos;
}

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        destdir_ = new platform::testing::TemporaryDirectory("install");
        installStart_ = fs::file_time_type::clock::now();
        installFailure_ = installInto(destdir_->path());
    }
    static void TearDownTestSuite() {
        delete destdir_;
        destdir_ = nullptr;
    }
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "installs root-owned programs: run as root";
        ASSERT_TRUE(installFailure_.empty()) << installFailure_;
    }
    static fs::path dest() { return destdir_->path(); }

    static inline platform::testing::TemporaryDirectory* destdir_ = nullptr;
    static inline fs::file_time_type installStart_;
    static inline std::string installFailure_;
};

TEST_F(InstallTest, PutsTheTreeInPlaceWithOurLibrariesBesideThePrograms) {
    // The programs: root's, executable, writable by nobody else.
    for (const auto& program : {kApplication, kLauncher, kHelper, kHelperInstall, kOvpn, kDnsTool, kConfigReader}) {
        struct stat st {};
        ASSERT_EQ(::lstat(staged(dest(), program).c_str(), &st), 0) << program << " is missing";
        EXPECT_TRUE(S_ISREG(st.st_mode)) << program;
        EXPECT_EQ(st.st_uid, 0u) << program;
        EXPECT_EQ(st.st_mode & 0022, 0u) << program << " is writable by others";
        EXPECT_EQ(st.st_mode & 0111, 0111u) << program;
    }
    EXPECT_EQ(readFile(staged(dest(), kOvpn)), readFile(fs::canonical("/usr/sbin/openvpn")))
        << "ovpn is not a copy of the system's openvpn";

    // <prefix>/bin/talvion-orbis: a relative link, so it holds under DESTDIR as in place.
    const fs::path link = staged(dest(), kBinLink);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::read_symlink(link).is_relative()) << fs::read_symlink(link);
    EXPECT_EQ(fs::canonical(link), fs::canonical(staged(dest(), kApplication)));

    const auto entry = platform::loginitem::DesktopEntry::read(staged(dest(), kDesktopEntry));
    ASSERT_TRUE(entry) << "no desktop entry";
    EXPECT_EQ(entry->value("Type"), "Application");
    EXPECT_EQ(entry->value("Name"), "Talvion Orbis");
    const std::string prefix = kPrefix;
    EXPECT_EQ(entry->value("Exec"), prefix == "/usr" || prefix == "/usr/local" ? "talvion-orbis" : kBinLink);

    // Every ELF file in the program folder loads our libraries from beside itself, and only there.
    const fs::path programFolder = staged(dest(), kProgramFolder);
    const fs::path buildLibraries = platform::testing::binaryDir() / "lib";
    std::set<std::string> ourLibraries;
    for (const auto& f : fs::directory_iterator(buildLibraries)) ourLibraries.insert(f.path().filename().string());
    int elfFiles = 0;
    for (const auto& f : fs::directory_iterator(programFolder)) {
        if (!f.is_regular_file() || readFile(f.path()).compare(0, 4, "\x7f" "ELF") != 0) continue;
        ++elfFiles;
        const auto dynamic = run({"readelf", "-d", f.path().string()});
        EXPECT_NE(dynamic.output.find("Library runpath: [$ORIGIN]"), std::string::npos) << f.path() << dynamic.output;
        EXPECT_EQ(dynamic.output.find("(RPATH)"), std::string::npos) << f.path();
        const auto ldd = run({"ldd", f.path().string()});
        EXPECT_EQ(ldd.status, 0) << f.path() << ldd.output;
        EXPECT_EQ(ldd.output.find("not found"), std::string::npos) << f.path() << ldd.output;
        EXPECT_EQ(ldd.output.find(platform::testing::binaryDir().string()), std::string::npos) << ldd.output;
        std::istringstream lines(ldd.output);
        for (std::string line; std::getline(lines, line);) {
            const auto arrow = line.find(" => ");
            if (arrow == std::string::npos) continue;
            const std::string name = line.substr(line.find_first_not_of(" \t"), arrow - line.find_first_not_of(" \t"));
            if (!ourLibraries.count(name)) continue;
            EXPECT_NE(line.find(programFolder.string() + "/"), std::string::npos) << f.path() << ": " << line;
            EXPECT_TRUE(fs::exists(programFolder / name)) << name;
        }
    }
    EXPECT_GE(elfFiles, 5);  // four programs and at least one library
    // The DNS tool and the configuration reader are linked statically: nothing of ours to find in Bin/.
    for (const auto& tool : {kDnsTool, kConfigReader}) {
        const auto toolLdd = run({"ldd", staged(dest(), tool).string()});
        for (const auto& library : ourLibraries) EXPECT_EQ(toolLdd.output.find(library), std::string::npos) << library;
    }

    // The paths compiled in follow the prefix: the unit's ExecStart in the installation program,
    // the installation program in the application, Bin/ in the helper.
    EXPECT_EQ(kHelper.rfind(prefix + "/lib/com.talvion.macos.orbis/", 0), 0u);
    EXPECT_EQ(std::string(orbis::install::kHelperExecutable), kHelper);
    EXPECT_EQ(std::string(orbis::install::kHelperInstallExecutable), kHelperInstall);
    EXPECT_NE(readFile(staged(dest(), kHelperInstall)).find("\nExecStart=" + kHelper + "\n"), std::string::npos);
    const std::string protocol = prefix + "/share/doc/talvion-orbis/PROTOCOL.md";
    EXPECT_NE(readFile(staged(dest(), kHelperInstall)).find("\nDocumentation=file://" + protocol + "\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(staged(dest(), protocol))) << "the unit's documentation is not installed";
    // The application keeps its debug information compressed; the path is read from a copy with
    // it uncompressed (the code builds the string from immediates, no literal of it is left).
    const fs::path plainApplication = dest() / "TalvionOrbis.plain";
    EXPECT_EQ(run({"objcopy", "--decompress-debug-sections", staged(dest(), kApplication).string(),
                   plainApplication.string()})
                  .status,
              0);
    EXPECT_NE(readFile(plainApplication).find(kHelperInstall + '\0'), std::string::npos);
    fs::remove(plainApplication);
    // The application is linked from its libraries' objects: none of them is installed for it.
    EXPECT_FALSE(fs::exists(programFolder / "libTalvionOrbisCore.so"));
    EXPECT_NE(readFile(staged(dest(), kHelper)).find(kBinFolder + '\0'), std::string::npos);
    // The helper reads callers' configurations only through the reader at its compiled-in path:
    // that path is the installed reader, which is the one built.
    EXPECT_EQ(std::string(orbis::install::kHelperConfigReaderExecutable), kConfigReader);
    EXPECT_NE(readFile(staged(dest(), kHelper)).find(kConfigReader + '\0'), std::string::npos)
        << "the installed helper does not name " << kConfigReader;
    EXPECT_EQ(readFile(staged(dest(), kConfigReader)), readFile(ORBIS_BUILD_CONFIG_READER));
    for (const auto& f : fs::recursive_directory_iterator(dest())) {
        if (f.is_regular_file() && !f.is_symlink()) {
            EXPECT_EQ(readFile(f.path()).find("/usr/libexec/com.talvion.macos.orbis"), std::string::npos) << f.path();
        }
    }
}

// The installed entry passes the desktop's own validator, and the icon it names is in the hicolor
// theme at every size menus, panels and task switchers ask for, and as a scalable drawing.
TEST_F(InstallTest, TheDesktopEntryValidatesAndNamesAnInstalledIcon) {
    const fs::path entryFile = staged(dest(), kDesktopEntry);
    const auto validation = run({"desktop-file-validate", entryFile.string()});
    EXPECT_EQ(validation.status, 0) << validation.output;
    EXPECT_EQ(validation.output.find("error"), std::string::npos) << validation.output;

    const auto entry = platform::loginitem::DesktopEntry::read(entryFile);
    ASSERT_TRUE(entry);
    const std::string icon = entry->value("Icon").value_or("");
    ASSERT_FALSE(icon.empty()) << "the entry names no icon";
    EXPECT_EQ(icon.find('/'), std::string::npos) << "a theme name, not a path: " << icon;
    const fs::path theme = staged(dest(), std::string(kPrefix) + "/share/icons/hicolor");
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const std::string side = std::to_string(size);
        const std::string png = readFile(theme / (side + "x" + side) / "apps" / (icon + ".png"));
        // The PNG signature, then IHDR's width and height as big-endian 32-bit numbers.
        ASSERT_GE(png.size(), 24u) << "not installed";
        EXPECT_EQ(png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
        const auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        EXPECT_EQ(be32(16), std::uint32_t(size));
        EXPECT_EQ(be32(20), std::uint32_t(size));
    }
    const std::string svg = readFile(theme / "scalable" / "apps" / (icon + ".svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos) << "no scalable icon";
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The installation program's polkit action: pkexec picks it by the program's path (the installed
// program's, as the application runs it) and shows the application's icon and our message; an
// administrator's password every time, as for any program run through pkexec.
TEST_F(InstallTest, ThePolkitActionNamesTheInstallationProgramAndTheApplicationIcon) {
    const fs::path policy = staged(dest(), ORBIS_POLKIT_POLICY);
    struct stat st {};
    ASSERT_EQ(::stat(policy.c_str(), &st), 0) << policy << " is not installed";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Valid against polkit's own document type.
    const auto validation = run(
        {"xmllint", "--noout", "--nonet", "--dtdvalid", "/usr/share/polkit-1/policyconfig-1.dtd", policy});
    EXPECT_EQ(validation.status, 0) << validation.output;

    const auto xpath = [&](const std::string& expression) {
        const auto result = run({"xmllint", "--nonet", "--xpath", expression, policy});
        EXPECT_EQ(result.status, 0) << expression << ": " << result.output;
        return trimmed(result.output);
    };
    const std::string action = "//action[@id='" ORBIS_POLKIT_ACTION "']";
    EXPECT_EQ(xpath("count(//action)"), "1");
    EXPECT_EQ(xpath("string(" + action + "/annotate[@key='org.freedesktop.policykit.exec.path'])"),
              kHelperInstall);
    EXPECT_TRUE(fs::is_regular_file(staged(dest(), kHelperInstall)));
    // Nothing else is granted: no other annotation (no kept environment, no other program).
    EXPECT_EQ(xpath("count(" + action + "/annotate)"), "1");
    for (const char* who : {"allow_any", "allow_inactive", "allow_active"})
        EXPECT_EQ(xpath("string(" + action + "/defaults/" + who + ")"), "auth_admin") << who;
    EXPECT_FALSE(xpath("string(" + action + "/message)").empty());

    // The icon is the desktop entry's, installed in the hicolor theme.
    const auto entry = platform::loginitem::DesktopEntry::read(staged(dest(), kDesktopEntry));
    ASSERT_TRUE(entry);
    const std::string icon = xpath("string(" + action + "/icon_name)");
    EXPECT_EQ(icon, entry->value("Icon").value_or(""));
    const fs::path theme = staged(dest(), std::string(kPrefix) + "/share/icons/hicolor");
    EXPECT_TRUE(fs::is_regular_file(theme / "48x48" / "apps" / (icon + ".png"))) << icon;
    EXPECT_TRUE(fs::is_regular_file(theme / "scalable" / "apps" / (icon + ".svg"))) << icon;

    // As polkit reads it: polkitd on a private system bus, with the policy alone in its folder.
    const fs::path script = platform::testing::sourceDir() / "tests/integration/install/polkit_action.sh";
    const auto polkit = run({"unshare", "-m", "--propagation", "private", script.string(), policy.string(),
                             ORBIS_POLKIT_ACTION});
    ASSERT_EQ(polkit.status, 0) << polkit.output;
    for (const std::string& line :
         {"icon:              " + icon, std::string("implicit any:      auth_admin"),
          std::string("implicit inactive: auth_admin"), std::string("implicit active:   auth_admin"),
          "annotation:        org.freedesktop.policykit.exec.path -> " + kHelperInstall + "\n"})
        EXPECT_NE(polkit.output.find(line), std::string::npos) << line << "\n" << polkit.output;
}

TEST_F(InstallTest, SignsTheFiveProgramsWithOneChainAndLeavesNoPrivateKey) {
    std::set<fs::path> signatures;
    for (const auto& f : fs::recursive_directory_iterator(dest())) {
        if (f.path().extension() == platform::codesign::kSignatureSuffix) signatures.insert(f.path());
    }
    std::set<fs::path> expected;
    for (const auto& program : signedPrograms(dest())) expected.insert(program.string() + ".sig");
    EXPECT_EQ(signatures, expected);

    const SigningInformation chain = commonChain(signedPrograms(dest()));
    ASSERT_EQ(chain.size(), 2u);

    // The same with OpenSSL's own verifier, anchored at the chain's root.
    platform::testing::TemporaryDirectory work("install-verify");
    const fs::path rootDer = work.path() / "root.der";
    std::ofstream(rootDer, std::ios::binary) << chain.back();
    const fs::path rootPem = work.path() / "root.pem";
    ASSERT_EQ(run({"openssl", "x509", "-inform", "DER", "-in", rootDer.string(), "-out", rootPem.string()}).status, 0);
    for (const auto& program : signedPrograms(dest())) {
        const auto verified = run({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                   program.string() + ".sig", "-content", program.string(), "-CAfile",
                                   rootPem.string(), "-purpose", "any", "-out", "/dev/null"});
        EXPECT_EQ(verified.status, 0) << program << verified.output;
    }

    // No private key in the installed tree, nor among the build folder's files the install wrote.
    for (const auto& f : fs::recursive_directory_iterator(dest())) {
        if (f.is_regular_file() && !f.is_symlink()) {
            EXPECT_FALSE(holdsPrivateKey(readFile(f.path()))) << f.path();
        }
    }
    // (This test's own executable holds the patterns it looks for.)
    const fs::path self = fs::canonical("/proc/self/exe");
    int written = 0;
    for (auto it = fs::recursive_directory_iterator(platform::testing::binaryDir(),
                                                    fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
        std::error_code ec;
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->last_write_time(ec) < installStart_ ||
            it->path() == self)
            continue;
        ++written;
        EXPECT_FALSE(holdsPrivateKey(readFile(it->path()))) << it->path();
    }
    EXPECT_GT(written, 0);  // install_manifest.txt at least: the scan saw the install's files
}

// The installed reader runs on its own from Bin/ (static, nothing of the build tree): it passes on a
// file of the caller it was started for, and refuses another user's.
TEST_F(InstallTest, TheInstalledConfigReaderReadsAsTheCaller) {
    using namespace OvpnBridgeKit::ConfigReaderProtocol;
    constexpr uid_t kNobody = 65534;
    platform::testing::TemporaryDirectory work("install-reader");
    fs::permissions(work.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path own = work.path() / "own.ovpn";
    const fs::path roots = work.path() / "root.ovpn";
    std::ofstream(own) << "client\nremote 192.0.2.1 1194\n";
    std::ofstream(roots) << "client\n";
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    fs::permissions(roots, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const std::string reader = staged(dest(), kConfigReader).string();
    const std::vector<std::string> argv{reader, std::to_string(kNobody), std::to_string(kNobody)};
    const auto read = run(argv, {}, own.string() + '\0');
    EXPECT_EQ(read.status, readOk) << read.output;
    EXPECT_EQ(read.output, "client\nremote 192.0.2.1 1194\n");
    const auto foreign = run(argv, {}, roots.string() + '\0');
    EXPECT_EQ(foreign.status, readForeign) << foreign.output;
    EXPECT_TRUE(foreign.output.empty()) << foreign.output;
}

TEST_F(InstallTest, EachInstallSignsWithANewIdentity) {
    platform::testing::TemporaryDirectory destdir("install-again");
    install(destdir.path());
    const SigningInformation first = commonChain(signedPrograms(destdir.path()));
    install(destdir.path());
    const SigningInformation second = commonChain(signedPrograms(destdir.path()));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_NE(first.front(), second.front());
    EXPECT_NE(first.back(), second.back());
    // And each differs from the suite's own install.
    EXPECT_FALSE(platform::codesign::sameSigner(second, commonChain(signedPrograms(dest()))));
}

// The helper's settings file: written by the install when there is none (root's, 0644, what the
// helper reads), and kept on a later install, so that an administrator's operator group stays.
TEST_F(InstallTest, WritesTheHelperSettingsWhenMissingAndKeepsAnAdministratorsChoice) {
    using OvpnBridgeKit::HelperConfiguration;
    const fs::path settings = staged(dest(), orbis::install::kHelperConfigFile);
    struct stat st {};
    ASSERT_EQ(::lstat(settings.c_str(), &st), 0) << "no settings file";
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    const auto written = HelperConfiguration::parse(readFile(settings));
    EXPECT_EQ(written.operatorGroup, orbis::install::kOperatorGroup);
    if (!written.ikev2TrustRootsFile.empty()) {
        EXPECT_EQ(HelperConfiguration::splitCertificates(readFile(staged(dest(), written.ikev2TrustRootsFile))).size(), 1u);
    }

    platform::testing::TemporaryDirectory destdir("install-settings");
    install(destdir.path());
    const fs::path again = staged(destdir.path(), orbis::install::kHelperConfigFile);
    std::ofstream(again, std::ios::trunc) << "# ours\noperator-group = admins\n";
    install(destdir.path());
    const auto kept = HelperConfiguration::parse(readFile(again));
    EXPECT_EQ(kept.operatorGroup, "admins") << readFile(again);
    EXPECT_EQ(kept.ikev2TrustRootsFile, written.ikev2TrustRootsFile) << readFile(again);
}

// What the login-item code sees of the installed tree, found in a child process in a private mount
// namespace where the staged prefix sits at the real prefix; one "key=value" line per finding.
std::map<std::string, std::string> launchAtLoginFindings(const fs::path& destdir, const fs::path& home) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        std::ostringstream out;
        auto finish = [&](int status) {
            const std::string text = out.str();
            (void)!::write(pipeFds[1], text.data(), text.size());
            ::_exit(status);
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(staged(destdir, kPrefix).c_str(), kPrefix, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            out << "error=mount namespace\n";
            finish(1);
        }
        fs::create_directories(home / "data");
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (std::string(kPrefix) + "/share").c_str(), 1);
        ::setenv("PATH", (std::string(kPrefix) + "/bin:/usr/bin:/bin").c_str(), 1);
        static const platform::Bundle bundle(std::map<std::string, std::string>{
            {platform::Bundle::kIdentifierKey, "com.talvion.macos.orbis"}});
        platform::Bundle::setMain(bundle);
        auto list = [](const std::optional<std::vector<fs::path>>& paths) {
            std::string text = paths ? "" : "none";
            for (const auto& p : paths.value_or(std::vector<fs::path>{})) text += (text.empty() ? "" : ";") + p.string();
            return text;
        };

        // The installed application, running from its own folder.
        platform::loginitem::XdgLoginItems installed(kProgramFolder, kApplication);
        out << "copies=" << list(installed.applicationLocations("com.talvion.macos.orbis")) << "\n";
        out << "running=" << installed.runningApplicationLocation().string() << "\n";
        out << "others=" << list(orbis::LaunchAgentManager::otherAppCopies(installed)) << "\n";
        // The same desktop seen from the build tree's application: the installed copy is another.
        const fs::path built = ORBIS_BUILD_APPLICATION;
        const platform::loginitem::XdgLoginItems fromBuild(built.parent_path(), built);
        out << "othersFromBuild=" << list(orbis::LaunchAgentManager::otherAppCopies(fromBuild)) << "\n";

        // Launch at login switched on from the installed application: the autostart entry starts
        // the installed launcher, which starts the application beside it.
        const std::string launcherId = orbis::LaunchAgentManager::launcherBundleIdentifier();
        out << "enabled=" << installed.setEnabled(launcherId, true) << "\n";
        const auto autostart = platform::loginitem::XdgLoginItems::autostartEntry(launcherId);
        const auto entry = autostart ? platform::loginitem::DesktopEntry::read(*autostart) : std::nullopt;
        const auto exec = entry ? platform::loginitem::DesktopEntry::splitExec(entry->value("Exec").value_or(""))
                                : std::nullopt;
        const std::string launcher = exec ? exec->front() : "none";
        out << "autostart=" << launcher << "\n";
        out << "launcherStarts="
            << orbis::launcher::AppDelegate::applicationExecutable(QString::fromStdString(launcher))
                   .value_or(QString())
                   .toStdString()
            << "\n";
        finish(0);
    }
    ::close(pipeFds[1]);
    std::string text;
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer.data(), buffer.size())) > 0) text.append(buffer.data(), n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::map<std::string, std::string> findings{{"status", std::to_string(status)}};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) findings[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return findings;
}

TEST_F(InstallTest, LaunchAtLoginUsesTheInstalledEntryThroughTheBinLink) {
    platform::testing::TemporaryDirectory home("install-home");
    const auto findings = launchAtLoginFindings(dest(), home.path());
    ASSERT_EQ(findings.at("status"), "0") << (findings.count("error") ? findings.at("error") : "");
    // The installed desktop entry names exactly the installed application (via the bin link) ...
    EXPECT_EQ(findings.at("copies"), kApplication);
    EXPECT_EQ(findings.at("running"), kApplication);
    // ... so, for that application, there is no other copy standing in the way of launch at login;
    EXPECT_EQ(findings.at("others"), "none");
    // for a build-tree copy the installed one is another copy.
    EXPECT_EQ(findings.at("othersFromBuild"), kApplication);
    EXPECT_EQ(findings.at("enabled"), "1");
    EXPECT_EQ(findings.at("autostart"), kLauncher);
    EXPECT_EQ(findings.at("launcherStarts"), kApplication);
}

}  // namespace
