#include <gtest/gtest.h>

#include <csignal>

#include "systemconfiguration/CommandRunner.h"

using platform::systemconfiguration::ProcessCommandRunner;

TEST(ProcessCommandRunner, PassesInputAndCollectsOutputAndExitCode) {
    ProcessCommandRunner runner;
    auto echoed = runner.run({"/bin/cat"}, "nameserver 10.8.0.1\n");
    EXPECT_EQ(echoed.exitCode, 0);
    EXPECT_EQ(echoed.output, "nameserver 10.8.0.1\n");
    EXPECT_EQ(runner.run({"/bin/false"}, "").exitCode, 1);
    EXPECT_NE(runner.run({"relative/program"}, "").exitCode, 0);
}

TEST(ProcessCommandRunner, ChildThatIgnoresItsInputNeitherKillsUsNorChangesSignalHandling) {
    ProcessCommandRunner runner;
    // More than a pipe holds: the writes after /bin/true exits fail with EPIPE.
    auto outcome = runner.run({"/bin/true"}, std::string(1 << 20, 'x'));
    EXPECT_EQ(outcome.exitCode, 0);
    // The process-wide disposition stays the default, and nothing is left pending for this thread.
    struct sigaction current {};
    ::sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}
