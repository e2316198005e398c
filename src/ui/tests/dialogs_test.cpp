/*
 * Checks the message and settings dialogs and the resource string lookup without opening a window.
 * The console tests send a backend's output into a Captured list, install that backend, call the
 * free dialog functions and compare the collected text, unsetting the backend before it is
 * destroyed. The last test records calls in a fake backend instead.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "FakeUi.h"
#include "ui/ConsoleBackend.h"
#include "ui/Dialogs.h"

namespace ostrada::ui {
namespace {

struct Captured {
    std::mutex mutex;
    std::vector<std::string> writes;
    std::string All() {
        std::lock_guard lock(mutex);
        std::string all;
        for (const auto& w : writes)
            all += w;
        return all;
    }
};

// The sink keeps a reference to `out`, so `out` must outlive the backend built from these options;
// callers declare it first.
ConsoleOptions CaptureTo(Captured& out, bool terminal) {
    ConsoleOptions options;
    options.write = [&out](std::string_view text) {
        std::lock_guard lock(out.mutex);
        out.writes.emplace_back(text);
    };
    options.terminal = terminal;
    return options;
}

TEST(ResourceStrings, ComeFromTheLoadedModuleOnly) {
    EXPECT_EQ(LoadResString(8021), "") << "no module loaded";
    {
        // The inner scope bounds the module's life: its destructor unloads it before the last
        // lookup.
        test::TestResources resources;
        EXPECT_EQ(LoadResString(8021), "The file could not be saved.");
        EXPECT_EQ(LoadResString(8030), "Page");
        EXPECT_EQ(LoadResString(4711), "") << "a string the module lacks";
    }
    EXPECT_EQ(LoadResString(8021), "") << "module unset again";
}

TEST(ConsoleStandIns, ErrorIsOneLineAndReturnsAtOnce) {
    for (const bool terminal : {false, true}) {
        Captured out;
        auto backend = MakeConsoleBackend(CaptureTo(out, terminal));
        SetBackendForTesting(backend.get());
        ShowErrorDialog("Not enough disk space.");
        // An empty message still prints a whole line: the prefix, its space and the newline.
        ShowErrorDialog("");
        SetBackendForTesting(nullptr);
        EXPECT_EQ(out.All(), "ostrada: Not enough disk space.\nostrada: \n") << terminal;
    }
}

TEST(ConsoleStandIns, SettingsDialogExplainsWhatItNeedsAndWhereTheSettingsAre) {
    Captured out;
    auto backend = MakeConsoleBackend(CaptureTo(out, false));
    SetBackendForTesting(backend.get());
    EXPECT_EQ(RunSettingsDialog("/home/u/.config/Kv/Setting/pushscan_settings.dat"), 0);
    const std::string withPath = out.All();
    // All() joins everything written so far, so the first run's text must go before the second
    // run.
    out.writes.clear();
    EXPECT_EQ(RunSettingsDialog(), 0);
    const std::string withoutPath = out.All();
    SetBackendForTesting(nullptr);

    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(withPath.rfind("ostrada: ", 0), 0u);
    EXPECT_NE(withPath.find("needs a display"), std::string::npos) << withPath;
    EXPECT_NE(withPath.find("DISPLAY"), std::string::npos) << withPath;
    EXPECT_NE(withPath.find("ostrada: the settings are kept in "
                            "/home/u/.config/Kv/Setting/pushscan_settings.dat\n"),
              std::string::npos)
        << withPath;
    EXPECT_EQ(withoutPath.find("kept in"), std::string::npos) << withoutPath;
}

TEST(Backend, TestBackendReplacesTheChosenOne) {
    // The fake installs itself when constructed, so no SetBackendForTesting call is needed.
    test::FakeBackend fake;
    ShowErrorDialog("first");
    EXPECT_EQ(RunSettingsDialog(), 0);
    EXPECT_EQ(fake.Errors(), std::vector<std::string>{"first"});
}

} // namespace
} // namespace ostrada::ui
