/*
 * Drives the trace functions through the OSTRADA_TRACE variable and checks the exact text that
 * arrives in a file, on standard error or in a capturing sink. Guards and captures act for the
 * scope they live in, so the inner braces decide where each line goes. Files are read back right
 * after the calls, so a line must have been written by the time Trace returns.
 */
#include "platform/trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "TestSupport.h"

namespace ostrada::platform {
namespace {

TEST(Trace, AppendsLinesToTheTraceFileWithOneLineEnd) {
    test::TempDir dir;
    const std::string file = dir / "trace.log";
    // Existing content shows that tracing appends and does not truncate the file.
    test::WriteTextFile(file, "earlier\n");
    test::EnvGuard trace("OSTRADA_TRACE", file);
    Trace("Ostrada:ins out\n");
    Trace("windows line\r\n");
    Trace("plain");
    // An empty text still yields a line of its own, the blank one in the expected content.
    Trace("");
    TraceF("%s:%d", "CBDATA value", 8);
    EXPECT_EQ(test::ReadTextFile(file),
              "earlier\nOstrada:ins out\nwindows line\nplain\n\nCBDATA value:8\n");
}

TEST(Trace, FollowsTheVariableWhenItChanges) {
    test::TempDir dir;
    {
        test::EnvGuard trace("OSTRADA_TRACE", dir / "one.log");
        Trace("first");
    }
    {
        test::EnvGuard trace("OSTRADA_TRACE", dir / "two.log");
        Trace("second");
    }
    EXPECT_EQ(test::ReadTextFile(dir / "one.log"), "first\n");
    EXPECT_EQ(test::ReadTextFile(dir / "two.log"), "second\n");
}

TEST(Trace, DashMeansStandardError) {
    test::TempDir dir;
    const std::string file = dir / "stderr.txt";
    // Keeps the real standard error open under another number so it can be put back after the
    // redirection.
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    {
        test::EnvGuard trace("OSTRADA_TRACE", "-");
        Trace("to stderr\n");
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(fd);
    EXPECT_EQ(test::ReadTextFile(file), "to stderr\n");
}

TEST(Trace, SinkGetsLinesWithoutTheirEnd) {
    test::TempDir dir;
    test::EnvGuard trace("OSTRADA_TRACE", dir / "unused.log");
    {
        test::TraceCapture capture;
        Trace("a\n");
        Trace("b\r\n");
        // Long enough to show that formatting does not cut the text at a small fixed buffer.
        const std::string longText(3000, 'x');
        TraceF("long %s end", longText.c_str());
        EXPECT_EQ(capture.Lines(),
                  (std::vector<std::string>{"a", "b", "long " + longText + " end"}));
    }
    EXPECT_EQ(test::ReadTextFile(dir / "unused.log"), ""); // the sink took every line
    Trace("after the sink");
    EXPECT_EQ(test::ReadTextFile(dir / "unused.log"), "after the sink\n");
}

} // namespace
} // namespace ostrada::platform
