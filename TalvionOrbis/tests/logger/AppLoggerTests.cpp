/*
 * Checks the text that the application's logger, and the loggers handed to the VPN libraries,
 * leave in the log file. A test logs through a macro or a library's own entry point, then reads
 * the file back with logFileContent(), which flushes first, and matches lines by regular
 * expression. Tests run in one process add to the same file, so apart from the start-up test they
 * look for their text anywhere in it and use wording of their own.
 */
#include <gtest/gtest.h>

#include <regex>

#include "IkeTunnelKit/IkeTunnelKitConfiguration.h"
#include "Logger/AppLogger.h"
#include "Logger/VPNLogger.h"
#include "LoggerTestSupport.h"
#include "OvpnBridgeKit/OvpnBridgeKitLogger.h"
#include "VPN/VPNWrapper.h"
#include "dispatch/DispatchQueue.h"

namespace orbis {
namespace {

using testing::logFileContent;

// Regular expression source for a timestamp with milliseconds and a numeric offset, such as
// "2024-01-02 03:04:05.678 +0100"; it is joined into patterns as it is, not through escaped().
const std::string kDate = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} [+-]\d{4})";

// The pattern must cover a whole line, since a newline or an end of the text has to stand on both
// sides. It is taken as an expression: literal text needs escaping, and a bare | at its top level
// would split off the two anchors.
bool hasLine(const std::string& content, const std::string& linePattern) {
    return std::regex_search(content, std::regex("(^|\n)" + linePattern + "(\n|$)"));
}

// Puts a backslash before each character special to a regular expression; in the replacement, $&
// stands for the matched character. "[VPN] gw-1.example" becomes "\[VPN\] gw-1\.example".
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

TEST(AppLogger, WritesTheApplicationsFileUnderTheCachesFolder) {
    LOG_INFO("[MQTT] Did connect");

    const auto file = QuenmarkLogger::Logger::currentLogFileURL();
    EXPECT_EQ(file.parent_path(), testing::temporaryHome() / ".cache/com.talvion.macos.orbis/Logs");
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex(R"(Talvion Orbis \d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}-\d{3}\.log)")))
        << file;

    const std::string content = logFileContent();
    EXPECT_TRUE(hasLine(content, kDate + R"( \[Info\] \[main\] > \[MQTT\] Did connect)")) << content;
}

TEST(AppLogger, StartUpDetailsOfTheLibraryAndTheApplicationLoggerComeFirst) {
    appLogger();
    const std::string content = logFileContent();
    const std::string library = kDate +
                                R"( \[QuenmarkLogger\] \[Info\] \[main\] > New logger instance:
\tBundle: QuenmarkLogger\. Version: 1\.0\.0 Build: 1 
\tFile log level: Verbose
)";
    // The line breaks and the space after the build number inside the raw string are part of the
    // expected text. The path is escaped because its dots would otherwise match any character.
    const std::string application =
        kDate + R"( \[QuenmarkLogger\] \[Info\] \[main\] > New logger instance:
\tBundle: Talvion Orbis\. Version: 2\.3\.4 Build: 567 
\tFile log level: Verbose
\tLog file: )" +
        escaped(QuenmarkLogger::Logger::currentLogFileURL().string()) + "\n";
    // The two blocks are joined with nothing between them, so a line logged between them fails the
    // match.
    EXPECT_TRUE(std::regex_search(content, std::regex("^" + library + application))) << content;
}

TEST(AppLogger, LineFromALabelledSerialQueueShowsTheLabelBare) {
    platform::SerialQueue queue("com.talvion.macos.orbis");
    // The block has run by the time sync returns, so its line is logged before the file is read.
    queue.sync([] { LOG_DEBUG("[VPN] Picked a server"); });
    EXPECT_TRUE(hasLine(logFileContent(), kDate + R"( \[Debug\] com\.talvion\.macos\.orbis > \[VPN\] Picked a server)"));
}

TEST(AppLogger, EverySeverityWritesItsLevelName) {
    LOG_VERBOSE("[Test] verbose line");
    LOG_WARNING("[Test] warning line");
    LOG_ERROR("[Test] error line");
    const std::string content = logFileContent();
    EXPECT_TRUE(hasLine(content, kDate + R"( \[Verbose\] \[main\] > \[Test\] verbose line)")) << content;
    EXPECT_TRUE(hasLine(content, kDate + R"( \[Warning\] \[main\] > \[Test\] warning line)"));
    EXPECT_TRUE(hasLine(content, kDate + R"( \[Error\] \[main\] > \[Test\] error line)"));
}

TEST(VPNLogger, LibraryLinesArriveUnchangedAtTheirLevel) {
    const std::string certificateCheck = "[VPN][IkeTunnelKit] Server certificate matches gw-1.example";
    // Each library is given the logger before its first line is logged; the bracketed names belong
    // to the messages and must come through as they were passed.
    IkeTunnelKit::IkeTunnelKitConfiguration::set(nullptr, platform::DispatchGroup(), VPNLogger::shared());
    IkeTunnelKit::IkeTunnelKitConfiguration::debug(certificateCheck);

    OvpnBridgeKit::set(VPNLogger::shared());
    OvpnBridgeKit::logger()->error("[VPN][OvpnBridgeKit][VPNManager] Helper did not answer");

    VPNWrapper::setLogger(VPNLogger::shared());
    VPNWrapper::info("[VPN][VPNConnector] Did pick server: gw-1");

    const std::string content = logFileContent();
    EXPECT_TRUE(hasLine(content, kDate + R"( \[Debug\] \[main\] > )" + escaped(certificateCheck))) << content;
    EXPECT_TRUE(hasLine(content, kDate + R"( \[Error\] \[main\] > \[VPN\]\[OvpnBridgeKit\]\[VPNManager\] Helper did not answer)"));
    EXPECT_TRUE(hasLine(content, kDate + R"( \[Info\] \[main\] > \[VPN\]\[VPNConnector\] Did pick server: gw-1)"));
}

TEST(VPNLogger, VPNLayerDropsLinesWhileNoLoggerIsSet) {
    // Takes away the logger that the test above may have set, and leaves the VPN layer without one
    // afterwards.
    VPNWrapper::setLogger(nullptr);
    VPNWrapper::error("[VPN] dropped without a logger");
    EXPECT_EQ(logFileContent().find("dropped without a logger"), std::string::npos);
}

}  // namespace
}  // namespace orbis
