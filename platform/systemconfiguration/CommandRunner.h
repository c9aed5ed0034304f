#pragma once

#include <string>
#include <vector>

namespace platform::systemconfiguration {

struct CommandOutcome {
    int exitCode = -1;   // exit status; -1 when the program could not be started or was killed
    std::string output;  // standard output and standard error together (bounded)
};

// Runs a helper program (a resolvconf) to completion. The program is an absolute path; the
// arguments go to it as they are, never through a shell.
class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    virtual CommandOutcome run(const std::vector<std::string>& argv, const std::string& input) = 0;
};

// Starts the program with fork and exec, a minimal fixed environment (PATH of the system folders,
// LC_ALL=C) and the input on its standard input.
class ProcessCommandRunner final : public CommandRunner {
  public:
    CommandOutcome run(const std::vector<std::string>& argv, const std::string& input) override;
};

}  // namespace platform::systemconfiguration
