// The built executable in a staged installation: a -PUSH_PARAM launch decodes its command
// into the job, and refusals say why. Everything the agent touches lies in a TempDir.
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "intake/Settings.h"
#include "platform/fs.h"

namespace ostrada::app {
namespace {

using test::TempDir;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string bin = OSTRADA_BIN_DIR;
        ASSERT_TRUE(platform::FileExists(bin + "/simlld.so"))
            << "the simulator driver simlld.so is not built (build the whole project)";
        const std::string build = platform::ParentFolder(bin);
        std::string out;
        ASSERT_EQ(test::RunCommand(std::string(OSTRADA_SOURCE_DIR) + "/scripts/stage-install " +
                                       Install() + " --driver sim --build " + build +
                                       " 'Setting Folder=/Korvid' "
                                       "'Setting Path=/Korvid/PushScan/' 2>&1",
                                   &out),
                  0)
            << out;
        for (const char* sub : {"home", "appdata", "tmp", "run", "scans"})
            ASSERT_TRUE(platform::CreateFolderTree(tmp_ / sub));
        ASSERT_TRUE(platform::CreateFolderTree(tmp_ / "appdata/Korvid/PushScan"));
        WriteSettings(tmp_ / "scans");
    }
    std::string Install() const { return tmp_ / "install"; }
    std::string TraceFile() const { return tmp_ / "trace.log"; }
    void WriteSettings(const std::string& folder) {
        ASSERT_TRUE(intake::SaveSettingsFile(tmp_ / "appdata/Korvid/PushScan/pushscan_settings.dat",
                                             0, 0, folder));
    }
    // Runs the staged agent; returns its exit status, standard error in *err.
    int Run(const std::string& args, std::string* err) {
        platform::RemoveFile(TraceFile());
        const std::string command =
            "cd " + tmp_.path() + " && env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME" +
            " -u LC_ALL -u LC_MESSAGES -u TEMP -u TMPDIR LANG=C HOME=" + (tmp_ / "home") +
            " APPDATA=" + (tmp_ / "appdata") + " TMP=" + (tmp_ / "tmp") +
            " XDG_RUNTIME_DIR=" + (tmp_ / "run") + " WINDIR=" + Install() + "/windows" +
            " OSTRADA_TRACE=" + TraceFile() + " " + Install() + "/ostrada-pushscanner " + args +
            " 2>" + (tmp_ / "stderr.txt") + " </dev/null";
        const int status = test::RunCommand(command);
        *err = platform::FileExists(tmp_ / "stderr.txt") ? test::ReadTextFile(tmp_ / "stderr.txt")
                                                         : std::string();
        return status;
    }
    std::string Trace() const {
        return platform::FileExists(TraceFile()) ? test::ReadTextFile(TraceFile()) : std::string();
    }
    TempDir tmp_;
};

TEST_F(EndToEnd, PushParamDecodesTheJob) {
    std::string err;
    EXPECT_EQ(Run("-PUSH_PARAM sim 000200", &err), 0) << err;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("\nthe pushscan width=620 and height=876, (9921,14031), res =75, "
                         "source is=0, colormode \n"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("Exit application"), std::string::npos) << trace;
}

TEST_F(EndToEnd, RefusalsTraceTheirOwnLine) {
    struct Row {
        std::string args;
        const char* line;
    };
    const Row rows[] = {
        {"-PUSH_PARAM sim 0002", "CMD line error"},
        {"-PUSH_PARAM sim 500200", "Scan Resolution error"},
        {"-PUSH_PARAM sim 030200", "color error"},
        {"-PUSH_PARAM " + std::string(260, 'd') + " 000200", "Invalid device path."},
    };
    for (const Row& row : rows) {
        std::string err;
        EXPECT_EQ(Run(row.args, &err), 0) << err;
        const std::string trace = Trace();
        EXPECT_NE(trace.find(std::string("\n") + row.line + "\n"), std::string::npos)
            << row.args << "\n"
            << trace;
        EXPECT_EQ(trace.find("the pushscan width="), std::string::npos) << row.args;
    }
}

TEST_F(EndToEnd, MissingSaveFolderShowsItsText) {
    WriteSettings(tmp_ / "gone");
    std::string err;
    EXPECT_EQ(Run("-PUSH_PARAM sim 000200", &err), 0);
    EXPECT_NE(err.find("ostrada: The folder for scanned files does not exist"), std::string::npos)
        << err;
    EXPECT_EQ(Trace().find("the pushscan width="), std::string::npos);
}

} // namespace
} // namespace ostrada::app
