// SIGTERM and SIGHUP ask the job to end as Cancel does; a second one ends the process; without
// the job's handlers they end it at once; SIGPIPE is ignored. Each case runs in a child process of
// its own, so the handlers never stay in the test program.
#include "platform/signals.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrada::platform {
namespace {

// Runs `body` in a child; its wait status.
template <typename F> int InChild(F body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(JobSignals, TheFirstTerminationAsksTheJobToStop) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(sig);
        const int status = InChild([sig] {
            InstallJobSignalHandlers();
            static std::atomic<bool> stop{false};
            StopOnTermination(&stop);
            if (TerminationRequested() || stop.load())
                return 10;
            ::raise(sig);
            return TerminationRequested() && stop.load() ? 0 : 11;
        });
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(JobSignals, TheSecondTerminationEndsTheProcessAsTheSignalDoes) {
    for (const int sig : {SIGTERM, SIGINT}) {
        const int status = InChild([sig] {
            InstallJobSignalHandlers();
            ::raise(sig);
            ::raise(sig);
            return 0;
        });
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

// A logout sends SIGTERM and SIGHUP together: the job still ends as Cancel, not at once.
TEST(JobSignals, TheOtherTerminationSignalDoesNotEndTheProcess) {
    const int status = InChild([] {
        InstallJobSignalHandlers();
        ::raise(SIGTERM);
        ::raise(SIGHUP);
        return TerminationRequested() ? 0 : 12;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The settings dialog and the other modes install no job handlers: SIGTERM ends them, and
// ignoring SIGPIPE does not change that.
TEST(JobSignals, WithoutAJobSigtermEndsTheProcess) {
    const int status = InChild([] {
        IgnoreBrokenPipe();
        ::raise(SIGTERM);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(JobSignals, SigpipeIsIgnored) {
    const int status = InChild([] {
        IgnoreBrokenPipe();
        int fds[2];
        if (::pipe(fds) != 0)
            return 20;
        ::close(fds[0]);
        // Writing into a pipe without a reader: EPIPE, not the end of the process.
        const bool epipe = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
        return epipe ? 0 : 21;
    });
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace ostrada::platform
