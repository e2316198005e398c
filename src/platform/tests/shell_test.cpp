#include "platform/shell.h"

#include <gtest/gtest.h>

namespace ostrada::platform {
namespace {

struct Recorded {
    std::vector<std::string> argv;
    bool hidden = false;
};

class ShellLauncher : public ::testing::Test {
protected:
    ShellLauncher() {
        SetLauncherForTesting([this](const std::vector<std::string>& argv, bool hidden) {
            calls_.push_back({argv, hidden});
            return result_;
        });
    }
    ~ShellLauncher() override { SetLauncherForTesting(nullptr); }
    std::vector<Recorded> calls_;
    bool result_ = true;
};

TEST_F(ShellLauncher, ShellOpenPassesThePathAsOneArgument) {
    EXPECT_TRUE(ShellOpen("/home/u/Pictures/scan 1; rm -rf ~.pdf"));
    EXPECT_TRUE(ShellOpen("-rf"));
    result_ = false;
    EXPECT_FALSE(ShellOpen("/home/u"));
    EXPECT_FALSE(ShellOpen(""));
    ASSERT_EQ(calls_.size(), 3u);
    EXPECT_EQ(calls_[0].argv,
              (std::vector<std::string>{"xdg-open", "/home/u/Pictures/scan 1; rm -rf ~.pdf"}));
    EXPECT_FALSE(calls_[0].hidden);
    EXPECT_EQ(calls_[1].argv, (std::vector<std::string>{"xdg-open", "./-rf"}));
}

TEST_F(ShellLauncher, StartHiddenAsksForAHiddenStart) {
    EXPECT_TRUE(StartHidden("/opt/ostrada/KXTidewatch"));
    EXPECT_TRUE(StartHidden("/opt/ostrada/tool", {"a b", "c"}));
    ASSERT_EQ(calls_.size(), 2u);
    EXPECT_EQ(calls_[0].argv, std::vector<std::string>{"/opt/ostrada/KXTidewatch"});
    EXPECT_TRUE(calls_[0].hidden);
    EXPECT_EQ(calls_[1].argv, (std::vector<std::string>{"/opt/ostrada/tool", "a b", "c"}));
}

TEST(Shell, MissingProgramIsNotStarted) {
    EXPECT_FALSE(StartHidden("/nonexistent/ostrada-monitor"));
}

} // namespace
} // namespace ostrada::platform
