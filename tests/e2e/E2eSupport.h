// What the end-to-end tests share: a staged installation of the agent, a user's session around
// one push job (home, application data with the settings file, temporary folder, save folder),
// programs run under a time limit, and the pictures that the readers decode.
//
// The agent runs exactly as a user starts it: the staged executable, a clean environment, no
// display, standard input on /dev/null. Nothing of the agent's own code is linked in here, so a
// test passes only when the installed program and its partners do the job.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace ostrada::e2e {

using namespace std::chrono_literals;

// Every program the tests start is killed (with its process group) after this long: a hang
// fails the test instead of blocking the run. A job takes well under a second.
inline constexpr std::chrono::seconds kRunLimit = 60s;

// --- programs ------------------------------------------------------------------------------

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1; // when the program exited
    int signal = 0;    // when a signal ended it
    std::string out;   // standard output
    std::string err;   // standard error
    std::string error; // why it did not start
    // Exited by itself with status 0.
    bool Ok() const { return ExitedWith(0); }
    // Exited by itself with `status` (the agent's 1 is a job that failed).
    bool ExitedWith(int status) const {
        return started && !timedOut && signal == 0 && exitCode == status;
    }
    // One line for failure messages: how it ended and its standard error.
    std::string Describe() const;
};

// Runs `argv` (argv[0] a path, or a name looked up on PATH) with exactly the environment
// `env` ("NAME=value" entries), standard input on /dev/null, in `workDir`, in a process group
// of its own. After `limit` the whole group is killed.
ProcessResult Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& workDir, std::chrono::seconds limit = kRunLimit);

// Runs a reader (qpdf, djpeg ...) with the test's own environment.
ProcessResult RunTool(const std::vector<std::string>& argv);

// The environment entries that make the agent meet a fault at one file system step through the
// preload library FaultAt.c: `setting` is its "OSTRADA_KILL_AT=..." or "OSTRADA_PLANT_AT=...".
std::vector<std::string> FaultEnv(const std::string& setting);

// The programs of `tools` that are not on PATH, joined by blanks ("" when all are there).
std::string MissingTools(const std::vector<std::string>& tools);

// --- pictures ------------------------------------------------------------------------------

// A decoded picture, 8-bit RGB (grey and bilevel pictures are widened).
struct Image {
    int width = 0;
    int height = 0;
    int channels = 0; // as the reader wrote it: 1 grey or bilevel, 3 colour
    std::vector<std::uint8_t> rgb;
    std::array<int, 3> At(int x, int y) const;
};

// Decodes binary PBM, PGM or PPM (P4, P5, P6; maximum value up to 255) as the netpbm tools,
// djpeg and pdftoppm write them. false with `error` set for anything else.
bool ParsePnm(const std::string& bytes, Image* image, std::string* error);

// Decodes a saved page with a reader of its own format into `image`: djpeg (JPEG), tifftopnm
// (TIFF), pngtopnm (PNG), bmptopnm (BMP), pdftoppm at `dpi` (page `page` of a PDF).
::testing::AssertionResult DecodeWithReader(const std::string& path, const std::string& extension,
                                            Image* image, int dpi = 0, int page = 1);

// Colour modes of the push command.
enum class Mode { BlackWhite = 0, Grey = 1, Colour = 2 };

// The simulator's test chart in `mode`, within `tolerance` per sample: the eight colour bars at
// the top in their order, the grey ramp from dark (left) to light (right) below them, a white
// band, and the grey steps at the bottom from black to white. Proves colour order, polarity,
// orientation and the colour mode.
::testing::AssertionResult ShowsChart(const Image& image, Mode mode, int tolerance);

// Every sample of the picture within `tolerance` of `value`.
::testing::AssertionResult IsUniform(const Image& image, std::array<int, 3> value, int tolerance);

// A binary PPM of `width` x `height` filled with one colour.
std::string SolidPpm(int width, int height, std::array<std::uint8_t, 3> colour);

// --- installations and sessions ------------------------------------------------------------

enum class Driver { Simulator, Sane };

// An installation staged by scripts/stage-install from this build's installation image, with
// the settings folders that a driver installer writes into the installation INI.
class Installation {
public:
    // `iniPairs` go into the INI too ("IsTavin=TRUE").
    Installation(Driver driver, const std::vector<std::string>& iniPairs = {});
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    // Empty when staging worked, else what went wrong.
    const std::string& Error() const { return error_; }
    Driver GetDriver() const { return driver_; }
    std::string Dir() const { return root_.path() + "/install"; }
    std::string Executable() const { return Dir() + "/ostrada-pushscanner"; }
    std::string WindowsDir() const { return Dir() + "/windows"; }
    // Text `id` of the installed English resource module (what the user reads).
    std::string Text(int id) const;
    // "ostrada: " + Text(id): the console's error line.
    std::string ErrorLine(int id) const { return "ostrada: " + Text(id); }

    // true when this build has the driver library that `driver` needs.
    static bool DriverBuilt(Driver driver);

private:
    Driver driver_;
    test::TempDir root_;
    std::string error_;
    void* resources_ = nullptr;
    const char* (*kvrcString_)(int) = nullptr;
};

// The installation for `driver` and `iniPairs`, staged on first use and kept for the rest of
// the test program: one staging per suite, not per test.
const Installation& Staged(Driver driver, const std::vector<std::string>& iniPairs = {});

// The set-up every suite of push jobs shares: the installation for its driver (staged once per
// test program) and the readers its checks run. A test fails at once, naming what is missing,
// when the build lacks the agent or the driver, or a reader is not on PATH (the build and
// scripts/install-deps provide them all). Parameterised suites add ::testing::WithParamInterface.
class StagedAgentTest : public ::testing::Test {
protected:
    StagedAgentTest(Driver driver, std::vector<std::string> readers)
        : driver_(driver), readers_(std::move(readers)) {}
    void SetUp() override;

    const Installation* install_ = nullptr;

private:
    Driver driver_;
    std::vector<std::string> readers_;
};

// The outcome of one agent run.
struct AgentRun {
    ProcessResult process;
    std::string trace;         // the agent's trace lines (OSTRADA_TRACE)
    std::string before, after; // local time "yymmddhhmmss" just before and after the run

    // Lines of the trace, in order.
    std::vector<std::string> TraceLines() const;
    // true when a line of the trace equals `line`.
    bool Traced(const std::string& line) const;
    // The lines of standard error that start with "ostrada: " (errors and prompts).
    std::vector<std::string> ConsoleLines() const;
    // Standard error holds a sanitizer's report.
    bool SanitizerReport() const;
};

// One user around one push job: HOME, APPDATA (with the settings file: open neither the file
// nor the folder, save into SaveFolder()), the temporary folder TMP, XDG_RUNTIME_DIR, and the
// save folder, all in a fresh folder.
class Session {
public:
    explicit Session(const Installation& install);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string SaveFolder() const { return root_ / "scans"; }
    // The agent's private temporary folder: $TMP/ostrada-<uid>.
    std::string PrivateTemp() const;
    // A file in the session's own folder (outside every folder the agent writes to).
    std::string File(const std::string& name) const { return root_ / name; }
    // Writes a scenario file for the simulator; returns "sim:<path>".
    std::string Scenario(const std::string& name, const std::string& body) const;

    // `-PUSH_PARAM <device> <digits>` with the extra environment entries `env`.
    AgentRun Push(const std::string& device, const std::string& digits,
                  const std::vector<std::string>& env = {}) const;
    // The same with the agent's `options` in front (`--ocr=eng`).
    AgentRun PushWithOptions(const std::vector<std::string>& options, const std::string& device,
                             const std::string& digits,
                             const std::vector<std::string>& env = {}) const;

    // The same job started and not waited for (its own process group, output in files of the
    // session named after `tag`): the process id, or -1. WaitFor() collects it.
    pid_t StartPush(const std::string& device, const std::string& digits,
                    const std::string& tag) const;

private:
    std::vector<std::string> Environment(const std::vector<std::string>& extraEnv,
                                         const std::string& tracePath) const;

public:
private:
    const Installation& install_;
    test::TempDir root_;
};

// Waits for a process that StartPush() started (killing its group after `limit`): how it ended.
ProcessResult WaitFor(pid_t pid, std::chrono::seconds limit = kRunLimit);

// Every entry of `folder`, hidden ones too, sorted; a missing folder lists nothing.
std::vector<std::string> ListFolder(const std::string& folder);

// `name` is "img-YYMMDDhhmmss-NNN.<extension>" with a time stamp within [before, after].
::testing::AssertionResult IsOutputName(const std::string& name, const std::string& extension,
                                        const std::string& before, const std::string& after);

// Pixels of the A4 window (9921 x 14031 in 1/1200 inch) at `dpi`.
inline int A4Width(int dpi) {
    return 9921 * dpi / 1200;
}
inline int A4Height(int dpi) {
    return 14031 * dpi / 1200;
}

// The dpi that the first character of the command digits selects (0 75, 1 150, 2 300,
// 3 600, 4 200).
int DpiOfDigits(const std::string& digits);
Mode ModeOfDigits(const std::string& digits);

// Runs a reader; success when it exits with 0 (its standard output in *out), else failure
// with how it ended and what it said.
::testing::AssertionResult ToolAccepts(const std::vector<std::string>& argv,
                                       std::string* out = nullptr);

// The page count that pdfinfo reads, -1 when it fails.
int PdfPages(const std::string& path);
// The pages of an OFD package: its Page_i folders, -1 when unzip refuses it.
int OfdPages(const std::string& path);

// qpdf --check finds nothing wrong with the PDF. The single-page PDF's fixed layout keeps
// objects 1, 3 and 4 empty, which qpdf reports as warnings (exit status 3): with
// `singlePageLayout` those warnings, and only those, are accepted.
::testing::AssertionResult QpdfAccepts(const std::string& path, bool singlePageLayout = false);

// An OFD document of `pages` pages: unzip -t accepts it; its entries are, in this order,
// Doc_0/, Doc_0/Document.xml, Doc_0/DocumentRes.xml, Doc_0/Pages/, per page Page_i/ and its
// Content.xml, Doc_0/Res/, one image per page, OFD.xml (3n + 6 entries); xmllint accepts
// every XML part; no "XXXX" placeholder is left; DocumentRes.xml names every image. The
// package is extracted into `extractDir` and the images' paths returned in page order.
::testing::AssertionResult IsOfdPackage(const std::string& path, int pages,
                                        const std::string& extractDir,
                                        std::vector<std::string>* images);

} // namespace ostrada::e2e
