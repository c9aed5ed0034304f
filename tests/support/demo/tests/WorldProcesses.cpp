/*
 * Answers questions about processes by parsing text: /proc for state and start time, and ss run
 * inside a namespace for a listener's pid.
 */
#include "WorldProcesses.h"

#include <cstdlib>
#include <sstream>

#include "netns/Process.h"
#include "paths/StandardPaths.h"

namespace orbis::demo {

bool processEnded(pid_t pid) {
    const std::string stat = platform::paths::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // The command name may itself hold spaces or parentheses, so the last ") " ends it: "7 (a) b)
    // S 1" gives state S.
    const auto close = stat.rfind(") ");
    return close == std::string::npos || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

std::string startTime(pid_t pid) {
    const std::string stat = platform::paths::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const auto close = stat.rfind(") ");
    if (close == std::string::npos) return "";
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // The cut text starts at field 3, so field 22 is the twentieth word read.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return field;
    }
    return "";
}

pid_t tcpListener(const std::string& networkNamespace, const std::string& address, int port) {
    const auto listening = orbis::testsupport::runCommand(
        {"ip", "netns", "exec", networkNamespace, "ss", "-Htlnp", "src", address + ":" + std::to_string(port)});
    const auto at = listening.output.find("pid=");
    // atoi stops at the first non-digit: "pid=412,fd=3" gives 412.
    return at == std::string::npos ? 0 : std::atoi(listening.output.c_str() + at + 4);
}

}  // namespace orbis::demo
