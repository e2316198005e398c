#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace ostrada::platform {
namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buf[64];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    return text;
}

// Descriptors handed on crosswise (each to the other's number) both reach the program, each
// under the number asked for.
TEST(StartProcess, DescriptorsHandedOnCrosswise) {
    int a[2], b[2];
    ASSERT_EQ(::pipe2(a, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(b, O_CLOEXEC), 0);
    // The write ends under the numbers 40 and 41, close-on-exec as the agent opens everything.
    ASSERT_EQ(::dup3(a[1], 40, O_CLOEXEC), 40);
    ASSERT_EQ(::dup3(b[1], 41, O_CLOEXEC), 41);
    ::close(a[1]);
    ::close(b[1]);
    ProcessOptions options;
    options.descriptors = {{41, 40}, {40, 41}};
    options.searchPath = true;
    const int pid = StartProcess({"bash", "-c", "echo to40 >&40; echo to41 >&41"}, options);
    ASSERT_GT(pid, 0);
    ::close(40);
    ::close(41);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadAll(b[0]), "to40\n") << "41 here is 40 there";
    EXPECT_EQ(ReadAll(a[0]), "to41\n") << "40 here is 41 there";
    ::close(a[0]);
    ::close(b[0]);
}

} // namespace
} // namespace ostrada::platform
