/*
 * Runs a staged copy of the agent as a child process and judges its exit status, its texts and the
 * files it leaves with the help of other programs. The fixture's SetUp gets the installation from
 * Staged, which makes it once and keeps it; a Session then builds one user's folders and settings
 * around it. Push runs the agent to its end through Spawn and returns an AgentRun, while StartPush
 * leaves it running and needs WaitFor afterwards. The checks run their readers through RunTool and
 * return gtest results that carry the reader's output. Pictures of every supported type become one
 * RGB Image before they are compared.
 */
#include "E2eSupport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves this declaration to the program. RunTool copies the list so that the readers run in
// the caller's environment.
extern char** environ;

namespace ostrada::e2e {

namespace fs = std::filesystem;

namespace {

std::string BuildDir() {
    // OSTRADA_E2E_BUILD names another build to stage instead (to measure an older build with
    // the same tests, by hand).
    if (const char* other = std::getenv("OSTRADA_E2E_BUILD"); other && *other)
        return other;
    // OSTRADA_BIN_DIR is the build's installation image, <build>/bin.
    return fs::path(OSTRADA_BIN_DIR).parent_path().string();
}

// Local time as YYMMDDhhmmss, 12 digits plus the terminator in the buffer. The width is fixed and
// the largest unit comes first, so comparing two stamps as strings compares their times;
// IsOutputName depends on that.
std::string LocalStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buffer[16];
    std::strftime(buffer, sizeof buffer, "%y%m%d%H%M%S", &tm);
    return buffer;
}

std::string EnvName(const std::string& entry) {
    // An entry without "=" is all name, since find gives npos.
    return entry.substr(0, entry.find('='));
}

// `entries` with `entry` added, replacing an entry of the same name.
void PutEnv(std::vector<std::string>& entries, const std::string& entry) {
    const std::string name = EnvName(entry);
    // Replacing in place keeps each name to one entry. With two, which value a program sees would
    // depend on how it searches the list.
    for (std::string& e : entries) {
        if (EnvName(e) == name) {
            e = entry;
            return;
        }
    }
    entries.push_back(entry);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // Empty lines inside the text are kept, but a final newline adds none: "a\nb\n" gives two
    // lines and an empty text gives no lines.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

} // namespace

// --- programs ------------------------------------------------------------------------------

std::string ProcessResult::Describe() const {
    // The order of the cases matters: after a failed start or a timeout no exit status was stored,
    // so those two have to be named before signal and exitCode are looked at.
    std::string text;
    if (!started)
        text = "did not start: " + error;
    else if (timedOut)
        text = "killed after " + std::to_string(kRunLimit.count()) + " s (hung)";
    else if (signal != 0)
        text = std::string("ended by signal ") + strsignal(signal);
    else
        text = "exit status " + std::to_string(exitCode);
    // Keeps the last 6000 bytes, as a program's last messages usually say why it ended.
    std::string tail = err.size() > 6000 ? "..." + err.substr(err.size() - 6000) : err;
    return text + "\n--- standard error ---\n" + tail;
}

// Runs a program to its end or to the limit and collects its output. It does not throw for a
// failed start: started stays false and error says why. A timeout is reported in timedOut, not as
// a signal.
ProcessResult Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& workDir, std::chrono::seconds limit) {
    ProcessResult result;
    if (argv.empty()) {
        result.error = "no program";
        return result;
    }
    // Output goes to files, not pipes. Nothing reads while the child runs, and a full pipe would
    // block it until the limit and look like a hang.
    test::TempDir io;
    const std::string outPath = io / "stdout";
    const std::string errPath = io / "stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its input gets end of file at once instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions run in the order they were added, so the folder changes after the streams are
    // open.
    if (!workDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

    // A process group of its own, so that a hung program goes with everything it started; a
    // clean signal mask and default dispositions, as from a shell.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group whose number is the child's own pid; this is what lets kill(-pid)
    // below reach the whole group.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t mask;
    sigemptyset(&mask);
    // The signal mask survives exec, so a signal blocked in the calling thread would stay blocked
    // in the child.
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Exec resets handled signals by itself but keeps ignored ones ignored. A caller that ignores
    // SIGPIPE, for example, would otherwise pass that on.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    // The pointers borrow the strings of argv and env, which must stay unchanged until the spawn
    // call. The const_cast only suits the C signature; the strings are not written to.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    // As in a shell: a name such as "qpdf" is searched along PATH, while anything with a slash is
    // taken as a path.
    const bool byPath = argv[0].find('/') != std::string::npos;
    const int rc = byPath ? posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data())
                          : posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself and need not set errno, hence strerror(rc).
    if (rc != 0) {
        result.error = argv[0] + ": " + std::strerror(rc);
        return result;
    }
    result.started = true;

    // waitpid has no time limit of its own, so the loop polls every 5 ms. The steady clock keeps
    // the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        // With WNOHANG the result is 0 while the child still runs, and the loop goes on to the
        // deadline check.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // An interrupted call is tried again. After another error the status is unknown; the error
        // text set here also keeps the decoding below from reading it.
        if (done < 0 && errno != EINTR) {
            result.error = std::string("waitpid: ") + std::strerror(errno);
            kill(-pid, SIGKILL);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The negative pid kills the whole group, helpers included. The blocking waitpid then
            // collects the child, which would otherwise stay as a zombie; it is repeated when a
            // signal interrupts it.
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // After a timeout the status would show the SIGKILL sent above, and the report would look as
    // if the program had crashed.
    if (!result.timedOut && result.error.empty()) {
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
    // Read after a timeout too, so the report shows how far a hung program got.
    result.out = test::ReadTextFile(outPath);
    result.err = test::ReadTextFile(errPath);
    return result;
}

// Passes on this process's whole environment and stays in its folder, unlike a push, whose
// environment is built from nothing.
ProcessResult RunTool(const std::vector<std::string>& argv) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    return Spawn(argv, env, "");
}

void StagedAgentTest::SetUp() {
    // A failed ASSERT here makes gtest skip the test body, so a test never runs with install_
    // unset. The check for the built files comes before the staging that needs them.
    ASSERT_TRUE(Installation::DriverBuilt(driver_))
        << "the agent or " << (driver_ == Driver::Sane ? "the SANE bridge" : "the simulator driver")
        << " is not built (build the whole project)";
    ASSERT_EQ(MissingTools(readers_), "") << "readers missing (scripts/install-deps installs them)";
    // Only borrowed: Staged keeps the object until the program ends, and later tests with the same
    // driver get the same one.
    install_ = &Staged(driver_);
    ASSERT_EQ(install_->Error(), "");
}

// Entries meant for the extraEnv of a push, where they replace entries of the same name.
std::vector<std::string> FaultEnv(const std::string& setting) {
    // The sanitizers' runtime wants to come first; the preload library needs none of it.
    std::string asan = "verify_asan_link_order=0";
    // Because this entry replaces the inherited ASAN_OPTIONS, the caller's options are carried
    // over in front: "a=1" becomes "a=1:verify_asan_link_order=0".
    if (const char* value = std::getenv("ASAN_OPTIONS"))
        asan = std::string(value) + ":" + asan;
    return {std::string("LD_PRELOAD=") + OSTRADA_FAULT_AT_LIB, setting, "ASAN_OPTIONS=" + asan};
}

// Names all missing programs at once, separated by blanks; an empty string means that every one
// was found.
std::string MissingTools(const std::vector<std::string>& tools) {
    std::string missing;
    for (const std::string& tool : tools) {
        if (!test::HaveProgram(tool))
            missing += (missing.empty() ? "" : " ") + tool;
    }
    return missing;
}

// The page count that pdfinfo prints, or -1 when it refuses the file or prints no count.
int PdfPages(const std::string& path) {
    std::string out;
    if (!ToolAccepts({"pdfinfo", path}, &out))
        return -1;
    // The newline in the search ties the match to the start of a line, so "Pages:" inside a title
    // is not taken. Seven characters are skipped, and stoi passes over the blanks before the
    // number.
    const std::size_t at = out.find("\nPages:");
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + 7));
}

int OfdPages(const std::string& path) {
    std::string listing;
    // The archive is tested before it is listed, so a damaged package gives -1 and not a count
    // from its directory.
    if (!ToolAccepts({"unzip", "-tq", path}) || !ToolAccepts({"zipinfo", "-1", path}, &listing))
        return -1;
    int pages = 0;
    // Counts one page for each "/Content.xml" in the listing; a package without pages gives 0.
    for (std::size_t at = listing.find("/Content.xml"); at != std::string::npos;
         at = listing.find("/Content.xml", at + 1))
        ++pages;
    return pages;
}

::testing::AssertionResult ToolAccepts(const std::vector<std::string>& argv, std::string* out) {
    const ProcessResult r = RunTool(argv);
    // Filled before the result is judged, so the caller has the output of a failed tool too.
    if (out)
        *out = r.out;
    if (r.Ok())
        return ::testing::AssertionSuccess();
    // The message shows the command as one line, then the error text and at most 4000 bytes of
    // output, which for the picture readers is binary data.
    std::string command;
    for (const std::string& a : argv)
        command += (command.empty() ? "" : " ") + a;
    return ::testing::AssertionFailure()
           << command << ": " << r.Describe() << "\n--- standard output ---\n"
           << r.out.substr(0, 4000);
}

::testing::AssertionResult QpdfAccepts(const std::string& path, bool singlePageLayout) {
    const ProcessResult r = RunTool({"qpdf", "--check", path});
    if (r.Ok())
        return ::testing::AssertionSuccess();
    // qpdf ends with 3 when it found warnings but no errors. Only a caller that asks for
    // singlePageLayout can have that accepted, and only for the one warning described by the
    // pattern.
    if (singlePageLayout && r.started && !r.timedOut && r.signal == 0 && r.exitCode == 3) {
        static const std::regex emptyObject(
            R"(WARNING: .*\(object [134] 0, offset \d+\): empty object treated as null)");
        bool onlyEmptyObjects = true;
        for (const std::string& line : SplitLines(r.err)) {
            // The pattern must match the whole line: the warning is accepted for objects 1, 3 and
            // 4 of generation 0, while the same text for object 2 fails. Lines with neither
            // WARNING nor ERROR do not count.
            if (line.find("WARNING") != std::string::npos && !std::regex_match(line, emptyObject))
                onlyEmptyObjects = false;
            if (line.find("ERROR") != std::string::npos)
                onlyEmptyObjects = false;
        }
        if (onlyEmptyObjects)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "qpdf --check " << path << ": " << r.Describe() << "\n--- standard output ---\n"
           << r.out;
}

// --- pictures ------------------------------------------------------------------------------

std::array<int, 3> Image::At(int x, int y) const {
    // Rows follow each other without padding, three bytes a pixel: with a width of 10, (2,1)
    // starts at (1 x 10 + 2) x 3 = 36. Widening y first keeps the product out of int range
    // trouble. There is no bounds check; the caller keeps x and y inside the picture.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

// Reads a binary PBM, PGM or PPM and spreads each to three bytes a pixel, 0 to 255, so the checks
// need to know only one layout. On failure the error is set and the image is left as it was.
bool ParsePnm(const std::string& bytes, Image* image, std::string* error) {
    std::size_t pos = 0;
    // The next header number; blanks and comments before it are skipped.
    auto number = [&](long* value) {
        // Goes round again after a comment, because more blanks or another comment may follow it.
        for (;;) {
            while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos])))
                ++pos;
            if (pos < bytes.size() && bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
                continue;
            }
            break;
        }
        const std::size_t start = pos;
        while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])))
            ++pos;
        // Nine digits always fit into a long, so stol cannot overflow on a broken header.
        if (pos == start || pos - start > 9)
            return false;
        *value = std::stol(bytes.substr(start, pos - start));
        return true;
    };
    if (bytes.size() < 2 || bytes[0] != 'P' ||
        (bytes[1] != '4' && bytes[1] != '5' && bytes[1] != '6')) {
        *error = "not a binary PBM, PGM or PPM";
        return false;
    }
    const char kind = bytes[1];
    pos = 2;
    long width = 0, height = 0, maxValue = 1;
    // A PBM header has no maximum, so it is not read there and stays 1. A maximum over 255 would
    // mean two bytes a sample, which the loops below do not read. The limit on the sides keeps the
    // size products small enough for a 64-bit size_t.
    if (!number(&width) || !number(&height) || (kind != '4' && !number(&maxValue)) || width <= 0 ||
        height <= 0 || maxValue <= 0 || maxValue > 255 || width > 100000 || height > 100000) {
        *error = "bad header";
        return false;
    }
    // Exactly one byte is skipped, since the first data byte may itself have the value of a blank.
    ++pos; // the single blank after the header
    const std::size_t w = static_cast<std::size_t>(width);
    // PBM packs eight pixels into a byte and starts each row on a new one: a width of 10 takes (10
    // + 7) / 8 = 2 bytes.
    const std::size_t rowBytes = kind == '4' ? (w + 7) / 8 : kind == '5' ? w : 3 * w;
    // Checked before any pixel is read, so the loops stay inside the data. Extra bytes at the end
    // are ignored.
    if (bytes.size() < pos + rowBytes * static_cast<std::size_t>(height)) {
        *error = "short data";
        return false;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    // The only trace of whether the file was colour, since rgb has three bytes a pixel in either
    // case.
    image->channels = kind == '6' ? 3 : 1;
    image->rgb.assign(w * static_cast<std::size_t>(height) * 3, 0);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data() + pos);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::uint8_t* row = data + y * rowBytes;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* px = &image->rgb[(y * w + x) * 3];
            // The leftmost pixel is the highest bit: x = 10 is in byte 1, bit 7 - 2 = 5.
            if (kind == '4') {
                // In PBM a set bit is black.
                const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
                px[0] = px[1] = px[2] = black ? 0 : 255;
            } else if (kind == '5') {
                // Stretches the file's own range to 0 to 255, rounding down: with a maximum of 15,
                // a sample of 7 becomes 7 x 255 / 15 = 119.
                px[0] = px[1] = px[2] = static_cast<std::uint8_t>(row[x] * 255 / maxValue);
            } else {
                for (int c = 0; c < 3; ++c)
                    px[c] = static_cast<std::uint8_t>(row[3 * x + c] * 255 / maxValue);
            }
        }
    }
    return true;
}

::testing::AssertionResult DecodeWithReader(const std::string& path, const std::string& extension,
                                            Image* image, int dpi, int page) {
    // Every reader here writes a PNM to standard output, so one parser serves them all. The
    // resolution and page matter for a PDF only; giving the same page as first and last makes
    // pdftoppm write just that one.
    std::vector<std::string> argv;
    if (extension == "jpg")
        argv = {"djpeg", "-pnm", path};
    else if (extension == "tif")
        argv = {"tifftopnm", path};
    else if (extension == "png")
        argv = {"pngtopnm", path};
    else if (extension == "bmp")
        argv = {"bmptopnm", path};
    else if (extension == "pdf")
        argv = {"pdftoppm",           "-r", std::to_string(dpi),  "-f",
                std::to_string(page), "-l", std::to_string(page), path};
    else
        return ::testing::AssertionFailure() << "no reader for ." << extension;
    std::string out;
    ::testing::AssertionResult ran = ToolAccepts(argv, &out);
    if (!ran)
        return ran;
    // A reader can end with status 0 and still write nothing usable, so its output has to parse as
    // well.
    std::string error;
    if (!ParsePnm(out, image, &error))
        return ::testing::AssertionFailure()
               << argv[0] << " gave no picture of " << path << ": " << error;
    return ::testing::AssertionSuccess();
}

namespace {

// One point of the chart with the colour expected there in each mode. The place is a fraction of
// the size, so one table serves every resolution.
struct Probe {
    const char* where;
    double x, y; // fractions of the width and height
    // For the red bar: 299 x 255 / 1000 = 76.2, so its grey is 76; that is below 128, so it is
    // black in black and white.
    std::array<int, 3> colour, grey, blackWhite;
};

// Points of the simulator's chart, each well inside its area. Bars (tenth 0): red, green, blue,
// cyan, magenta, yellow, black, white, each an eighth of the width. Grey is (299 R + 587 G +
// 114 B) / 1000 rounded, as the simulator makes it; black and white is grey >= 128.
const Probe kChart[] = {
    {"red bar", 1.0 / 16, 0.05, {255, 0, 0}, {76, 76, 76}, {0, 0, 0}},
    {"green bar", 3.0 / 16, 0.05, {0, 255, 0}, {150, 150, 150}, {255, 255, 255}},
    {"blue bar", 5.0 / 16, 0.05, {0, 0, 255}, {29, 29, 29}, {0, 0, 0}},
    {"cyan bar", 7.0 / 16, 0.05, {0, 255, 255}, {179, 179, 179}, {255, 255, 255}},
    {"magenta bar", 9.0 / 16, 0.05, {255, 0, 255}, {105, 105, 105}, {0, 0, 0}},
    {"yellow bar", 11.0 / 16, 0.05, {255, 255, 0}, {226, 226, 226}, {255, 255, 255}},
    {"black bar", 13.0 / 16, 0.05, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {"white bar", 15.0 / 16, 0.05, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
    {"white band", 0.5, 0.25, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
    {"first grey step", 0.03, 0.95, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    {"last grey step", 0.97, 0.95, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
};

} // namespace

::testing::AssertionResult ShowsChart(const Image& image, Mode mode, int tolerance) {
    // Below this size the points come too close to the edges of their areas. At 16 wide a bar is
    // two pixels and the red point is pixel 1; at 20 high the bars are read in row 1.
    if (image.width < 16 || image.height < 20)
        return ::testing::AssertionFailure()
               << "picture too small: " << image.width << " x " << image.height;
    std::ostringstream wrong;
    // Adds a line to the report instead of stopping, so one failure shows all wrong points. It
    // leaves after the first wrong channel, which gives at most one line a point.
    auto check = [&](const char* where, int x, int y, std::array<int, 3> want, int slack) {
        const std::array<int, 3> got = image.At(x, y);
        for (int c = 0; c < 3; ++c) {
            if (std::abs(got[c] - want[c]) > slack) {
                wrong << "  " << where << " at (" << x << "," << y << "): got " << got[0] << ","
                      << got[1] << "," << got[2] << ", want " << want[0] << "," << want[1] << ","
                      << want[2] << " +-" << slack << "\n";
                return;
            }
        }
    };
    for (const Probe& p : kChart) {
        const std::array<int, 3> want = mode == Mode::Colour ? p.colour
                                        : mode == Mode::Grey ? p.grey
                                                             : p.blackWhite;
        // The fractions are below 1 and the cast rounds down, so the position stays inside: 0.97
        // of a width of 620 is pixel 601.
        check(p.where, static_cast<int>(p.x * image.width), static_cast<int>(p.y * image.height),
              want, tolerance);
    }
    // The grey ramp (tenth 1) runs from black at the left to white at the right.
    const int rampY = static_cast<int>(0.15 * image.height);
    // At 2 % of its length an even ramp has already reached about 5 of 255, and the scaling blurs
    // it further, hence the extra 24. In black and white the ends are fully black or white and
    // need no more than the tolerance.
    check("dark end of the ramp", static_cast<int>(0.02 * image.width), rampY, {0, 0, 0},
          mode == Mode::BlackWhite ? tolerance : tolerance + 24);
    check("light end of the ramp", static_cast<int>(0.98 * image.width), rampY, {255, 255, 255},
          mode == Mode::BlackWhite ? tolerance : tolerance + 24);
    if (mode != Mode::Colour) {
        // No colour in a grey or black-and-white page.
        const std::array<int, 3> px = image.At(image.width / 16, image.height / 20);
        // The points above compare each channel with the wanted grey, so with a tolerance of 32,
        // channels of 50 and 100 would both pass for 76. Here the channels are compared with each
        // other, which catches that tint.
        if (std::abs(px[0] - px[1]) > tolerance || std::abs(px[1] - px[2]) > tolerance)
            wrong << "  the red bar is coloured in a grey page\n";
    }
    if (wrong.str().empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the page does not show the test chart:\n"
                                         << wrong.str();
}

::testing::AssertionResult IsUniform(const Image& image, std::array<int, 3> value, int tolerance) {
    // Counts pixels, not channels: the break leaves a pixel at its first wrong channel. A picture
    // without pixels would pass, but ParsePnm accepts none.
    std::size_t off = 0;
    int firstX = -1, firstY = -1;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::array<int, 3> px = image.At(x, y);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(px[c] - value[c]) > tolerance) {
                    // The old value of the counter is tested, so only the first wrong pixel, row
                    // by row from the top, is remembered for the message.
                    if (off++ == 0) {
                        firstX = x;
                        firstY = y;
                    }
                    break;
                }
            }
        }
    }
    if (off == 0)
        return ::testing::AssertionSuccess();
    // Reached only with at least one wrong pixel; before that the position is still -1, -1.
    const std::array<int, 3> px = image.At(firstX, firstY);
    return ::testing::AssertionFailure()
           << off << " pixels differ from " << value[0] << "," << value[1] << "," << value[2]
           << " by more than " << tolerance << "; the first at (" << firstX << "," << firstY
           << "): " << px[0] << "," << px[1] << "," << px[2];
}

std::string SolidPpm(int width, int height, std::array<std::uint8_t, 3> colour) {
    // With a maximum of 255 the colour bytes are used as they stand. An 8 x 8 picture is the
    // header "P6", "8 8", "255" and 64 x 3 = 192 bytes.
    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int i = 0; i < width * height; ++i)
        ppm.append(reinterpret_cast<const char*>(colour.data()), 3);
    return ppm;
}

// --- installations and sessions ------------------------------------------------------------

bool Installation::DriverBuilt(Driver driver) {
    // Only looks whether the files exist. It lets SetUp tell an unfinished build from a failed
    // staging.
    const std::string bin = OSTRADA_BIN_DIR;
    if (!fs::exists(bin + "/ostrada-pushscanner"))
        return false;
    if (driver == Driver::Simulator)
        return fs::exists(bin + "/simlld.so");
    return fs::exists(bin + "/lld.so") && fs::exists(bin + "/ostrada-sane-helper");
}

// Does not throw when a step fails: it stores the reason in error_ and stops there, so whoever
// makes one has to look at Error() before using it, as SetUp does.
Installation::Installation(Driver driver, const std::vector<std::string>& iniPairs)
    : driver_(driver) {
    std::vector<std::string> argv = {
        std::string(OSTRADA_SOURCE_DIR) + "/scripts/stage-install", Dir(), "--driver",
        driver == Driver::Simulator ? "sim" : "sane", "--build", BuildDir(),
        // As the driver's installer writes them: joined to the
        // application-data folder as they stand.
        "Setting Folder=/Ostrada", "Setting Path=/Ostrada/PushScan/"};
    argv.insert(argv.end(), iniPairs.begin(), iniPairs.end());
    const ProcessResult staged = RunTool(argv);
    if (!staged.Ok()) {
        error_ = "scripts/stage-install failed: " + staged.Describe();
        return;
    }
    const std::string module = Dir() + "/kvrcenus.so";
    // RTLD_NOW resolves all functions here, so a missing one fails in this call and not in the
    // middle of a test. RTLD_LOCAL keeps the module's names from being used by libraries loaded
    // later.
    resources_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!resources_) {
        error_ = std::string("cannot load the staged resource module: ") + dlerror();
        return;
    }
    // Valid only while the module stays loaded, which is until the destructor.
    kvrcString_ = reinterpret_cast<const char* (*)(int)>(dlsym(resources_, "KvrcString"));
    if (!kvrcString_)
        error_ = "the staged resource module has no KvrcString";
}

Installation::~Installation() {
    // The handle is null when staging or loading failed, and dlclose must not be given that.
    if (resources_)
        dlclose(resources_);
}

std::string Installation::Text(int id) const {
    // An unknown id, or a module that did not load, gives a visible "<no text 8029>", so a
    // comparison fails with a readable message instead of on a null pointer.
    const char* text = kvrcString_ ? kvrcString_(id) : nullptr;
    return text ? text : "<no text " + std::to_string(id) + ">";
}

const Installation& Staged(Driver driver, const std::vector<std::string>& iniPairs) {
    // Kept until the test program ends; each test program stages what its suites use once.
    static std::map<std::pair<Driver, std::vector<std::string>>, std::unique_ptr<Installation>>
        staged;
    // The key includes the pairs in their order, so the same pairs in another order are staged
    // again. The first request finds an empty slot.
    auto& slot = staged[{driver, iniPairs}];
    // A failed installation stays in its slot as well: it is not tried again, and every later test
    // sees the same error.
    if (!slot)
        slot = std::make_unique<Installation>(driver, iniPairs);
    // The object is held by pointer and does not move when more are added, so references handed
    // out earlier stay valid.
    return *slot;
}

std::vector<std::string> AgentRun::TraceLines() const {
    return SplitLines(trace);
}

// Compares whole lines: "page scanned :3" is not found in "page scanned :30".
bool AgentRun::Traced(const std::string& line) const {
    for (const std::string& l : TraceLines())
        if (l == line)
            return true;
    return false;
}

std::vector<std::string> AgentRun::ConsoleLines() const {
    std::vector<std::string> lines;
    // Takes only lines that begin with the agent's prefix; rfind from position 0 tests the start
    // and nothing further. Other text on standard error is dropped here, which is why
    // SanitizerReport searches the full text.
    for (const std::string& l : SplitLines(process.err))
        if (l.rfind("ostrada: ", 0) == 0)
            lines.push_back(l);
    return lines;
}

bool AgentRun::SanitizerReport() const {
    const std::string& e = process.err;
    // The first word is part of names such as AddressSanitizer and LeakSanitizer; the undefined
    // behaviour checker starts its findings with "runtime error:" instead.
    return e.find("Sanitizer") != std::string::npos ||
           e.find("runtime error:") != std::string::npos;
}

Session::Session(const Installation& install) : install_(install) {
    // These are the folders that Environment hands to the agent, so a change here needs the same
    // change there.
    for (const char* sub : {"home", "tmp", "run", "scans", "appdata/Ostrada/PushScan"})
        fs::create_directories(root_ / sub);
    // The XDG rules want the runtime folder open to its owner alone, whatever the umask of the
    // test run.
    fs::permissions(root_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // The settings file: two little-endian 32-bit flags (open the file, open the folder: both
    // off, nothing needs a desktop), then the save folder as 260 UTF-16LE units, zero-filled.
    std::string bytes(8, '\0');
    for (char c : SaveFolder()) {
        bytes.push_back(c); // the scratch paths are ASCII
        bytes.push_back('\0');
    }
    // 8 + 260 x 2 = 528 bytes. The zeros also end the folder name, so it has to stay under 260
    // characters.
    bytes.resize(528, '\0');
    // APPDATA joined to the "Setting Path" that Installation passes to the staging script; the two
    // must change together.
    test::WriteTextFile(root_ / "appdata/Ostrada/PushScan/pushscan_settings.dat", bytes);
}

// Only works out the name and creates nothing. ListFolder gives an empty list for a missing
// folder, so the tests accept either an empty one or none.
std::string Session::PrivateTemp() const {
    return root_ / ("tmp/ostrada-" + std::to_string(getuid()));
}

// Writes the simulator's settings and returns the device name that leads to them, "sim:" and the
// path, ready to be passed to Push.
std::string Session::Scenario(const std::string& name, const std::string& body) const {
    const std::string path = root_ / name;
    test::WriteTextFile(path, "[scan]\n" + body);
    return "sim:" + path;
}

std::vector<std::string> Session::Environment(const std::vector<std::string>& extraEnv,
                                              const std::string& tracePath) const {
    // A clean environment: no display (the console stand-ins show progress, errors and the
    // manual duplex prompt), English texts, every folder of the user inside the session.
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin",
        "HOME=" + (root_ / "home"),
        "APPDATA=" + (root_ / "appdata"),
        "TMP=" + (root_ / "tmp"),
        "XDG_RUNTIME_DIR=" + (root_ / "run"),
        "WINDIR=" + install_.WindowsDir(),
        "OSTRADA_TRACE=" + tracePath,
        "LANG=C",
    };
    // What the sanitizers and the clock of this run need from the caller.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS",
                             "ASAN_SYMBOLIZER_PATH", "LD_LIBRARY_PATH", "TZ"}) {
        // A variable the caller does not have is left out, not passed on as empty, which a program
        // could take for a setting.
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    }
    if (install_.GetDriver() == Driver::Sane)
        env.push_back(std::string("SANE_CONFIG_DIR=") + OSTRADA_SOURCE_DIR +
                      "/partners/driver-sane/sane-config");
    // Comes last so that the test's entries win over all those above, ASAN_OPTIONS from FaultEnv
    // among them.
    for (const std::string& e : extraEnv)
        PutEnv(env, e);
    return env;
}

// Starts the agent and returns at once, for a test that acts while it runs. The tag names the
// trace and output files in the session folder, so pushes with different tags do not mix. The pid
// must go to WaitFor, which collects the process; -1 means it did not start.
pid_t Session::StartPush(const std::string& device, const std::string& digits,
                         const std::string& tag) const {
    const std::vector<std::string> env = Environment({}, root_ / (tag + ".trace"));
    const std::vector<std::string> argv = {install_.Executable(), "-PUSH_PARAM", device, digits};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = root_ / (tag + ".out");
    const std::string err = root_ / (tag + ".err");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, root_.path().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                        POSIX_SPAWN_SETSIGDEF);
    // WaitFor kills by group, so the child must lead its own here as in Spawn.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attr, &mask);
    sigset_t defaults;
    // Resets all signals, not just the list that Spawn uses.
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// The second half of Spawn for a process begun by StartPush. out and err stay empty in the result,
// since the texts are in the files named by the tag.
ProcessResult WaitFor(pid_t pid, std::chrono::seconds limit) {
    ProcessResult result;
    // Must come first: waitpid with -1 would wait for any child of the test program, and
    // kill(-pid) would then aim at process 1.
    if (pid <= 0) {
        result.error = "not started";
        return result;
    }
    result.started = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR) {
            result.error = std::string("waitpid: ") + std::strerror(errno);
            return result;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(-pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.timedOut = true;
            // Returns before the decoding, so the SIGKILL sent here is not reported as the agent's
            // own end.
            return result;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

AgentRun Session::Push(const std::string& device, const std::string& digits,
                       const std::vector<std::string>& extraEnv) const {
    return PushWithOptions({}, device, digits, extraEnv);
}

AgentRun Session::PushWithOptions(const std::vector<std::string>& options,
                                  const std::string& device, const std::string& digits,
                                  const std::vector<std::string>& extraEnv) const {
    // Each push of a session writes to the same trace file. The old one is removed first, or a run
    // that writes none would show the lines of the run before.
    const std::string tracePath = root_ / "trace.log";
    std::error_code ec;
    fs::remove(tracePath, ec);

    const std::vector<std::string> env = Environment(extraEnv, tracePath);
    AgentRun run;
    // The two stamps enclose the run and are the limits that IsOutputName sets for the time in a
    // file name. Environment passes TZ on, so the agent and the test use the same zone.
    run.before = LocalStamp();
    std::vector<std::string> argv = {install_.Executable()};
    argv.insert(argv.end(), options.begin(), options.end());
    // Options go in front of these three, for example: agent, options, "-PUSH_PARAM",
    // "sim:/x/two.ini", "010401".
    for (const std::string& arg : {std::string("-PUSH_PARAM"), device, digits})
        argv.push_back(arg);
    run.process = Spawn(argv, env, root_.path());
    run.after = LocalStamp();
    if (fs::exists(tracePath))
        run.trace = test::ReadTextFile(tracePath);
    return run;
}

std::vector<std::string> ListFolder(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Gives every entry but "." and "..", so hidden files and subfolders show up too. A missing
    // folder sets ec and leaves the list empty.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

::testing::AssertionResult IsOutputName(const std::string& name, const std::string& extension,
                                        const std::string& before, const std::string& after) {
    // The groups are the time, a three-digit number whose value is not checked, and the extension.
    // regex_match takes the whole name, so a leftover such as "img-...pdf.tmp" fails.
    static const std::regex pattern(R"(img-(\d{12})-(\d{3})\.([a-z]+))");
    std::smatch m;
    if (!std::regex_match(name, m, pattern) || m[3].str() != extension)
        return ::testing::AssertionFailure()
               << name << " is not named img-YYMMDDhhmmss-NNN." << extension;
    const std::string stamp = m[1].str();
    // All three stamps have 12 digits, so string order is time order. A file made within the first
    // or last second of the run still passes, as both limits are included.
    if (stamp < before || stamp > after)
        return ::testing::AssertionFailure()
               << name << ": time " << stamp << " is not the local time of the job (" << before
               << " .. " << after << ")";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult IsOfdPackage(const std::string& path, int pages,
                                        const std::string& extractDir,
                                        std::vector<std::string>* images) {
    ::testing::AssertionResult ok = ToolAccepts({"unzip", "-t", "-q", path});
    if (!ok)
        return ok;
    std::string listing;
    if (!(ok = ToolAccepts({"zipinfo", "-1", path}, &listing)))
        return ok;
    const std::vector<std::string> entries = SplitLines(listing);

    std::vector<std::string> want = {"Doc_0/", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml",
                                     "Doc_0/Pages/"};
    for (int i = 0; i < pages; ++i) {
        want.push_back("Doc_0/Pages/Page_" + std::to_string(i) + "/");
        want.push_back("Doc_0/Pages/Page_" + std::to_string(i) + "/Content.xml");
    }
    want.push_back("Doc_0/Res/");
    // For two pages: 4 entries, 2 x 2 for the pages and the Res folder make 9, so the images are
    // entries 9 and 10 counted from 0, and OFD.xml is the twelfth and last.
    const std::size_t firstImage = want.size();
    for (int i = 0; i < pages; ++i)
        want.push_back("Doc_0/Res/<image>");
    want.push_back("OFD.xml");

    std::ostringstream listed;
    for (const std::string& e : entries)
        listed << "  " << e << "\n";
    // Has to come before the loop, which reads entries at every index of want.
    if (entries.size() != want.size())
        return ::testing::AssertionFailure() << entries.size() << " entries, want 3 x " << pages
                                             << " + 6 = " << want.size() << ":\n"
                                             << listed.str();
    std::vector<std::string> imageNames;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const bool image = i >= firstImage && i < firstImage + static_cast<std::size_t>(pages);
        // Image names are not fixed, so only the folder is compared; 10 is the length of
        // "Doc_0/Res/", and something other than a subfolder must follow it.
        const bool matches = image ? entries[i].rfind("Doc_0/Res/", 0) == 0 &&
                                         entries[i].size() > 10 && entries[i].back() != '/'
                                   : entries[i] == want[i];
        if (!matches)
            return ::testing::AssertionFailure()
                   << "entry " << i + 1 << " is " << entries[i] << ", want " << want[i] << ":\n"
                   << listed.str();
        if (image)
            imageNames.push_back(entries[i].substr(10));
    }

    // -o overwrites without asking; a question could get no answer, as the standard input is
    // empty.
    if (!(ok = ToolAccepts({"unzip", "-q", "-o", path, "-d", extractDir})))
        return ok;
    std::string documentRes;
    for (const std::string& e : entries) {
        // Leaves out folders and images; only XML entries go to xmllint and the text checks.
        if (e.size() < 4 || e.compare(e.size() - 4, 4, ".xml") != 0)
            continue;
        const std::string file = extractDir + "/" + e;
        if (!(ok = ToolAccepts({"xmllint", "--noout", file})))
            return ok;
        const std::string text = test::ReadTextFile(file);
        if (text.find("XXXX") != std::string::npos)
            return ::testing::AssertionFailure() << e << " keeps a placeholder XXXX:\n" << text;
        if (e == "Doc_0/DocumentRes.xml")
            documentRes = text;
    }
    for (const std::string& name : imageNames) {
        if (documentRes.find(name) == std::string::npos)
            return ::testing::AssertionFailure()
                   << "DocumentRes.xml does not name " << name << ":\n"
                   << documentRes;
        // Added in package order after whatever the list already holds. The paths point into
        // extractDir, so that folder has to stay while the caller reads the images.
        images->push_back(extractDir + "/Doc_0/Res/" + name);
    }
    return ::testing::AssertionSuccess();
}

int DpiOfDigits(const std::string& digits) {
    // Indexed by the first digit and not in rising order: "0..." is 75 dpi and "4..." is 200. An
    // empty string counts as code 0, and a code outside the table gives 0.
    static const int kDpi[] = {75, 150, 300, 600, 200};
    const int code = digits.empty() ? 0 : digits[0] - '0';
    return code >= 0 && code < 5 ? kDpi[code] : 0;
}

Mode ModeOfDigits(const std::string& digits) {
    // The second digit is used directly as the enum's value, so the order of the values in Mode
    // must follow the digits. Without a second digit the value is 0.
    return static_cast<Mode>(digits.size() > 1 ? digits[1] - '0' : 0);
}

} // namespace ostrada::e2e
