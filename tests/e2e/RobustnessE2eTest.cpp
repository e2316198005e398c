// No scanned page lost: two jobs started at the same moment into one folder, a PDF job of more
// pages than one document holds, a document that cannot be written, and jobs ended from outside
// (SIGTERM, SIGKILL) - each checked by counting the pages the user finds in the save folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "E2eSupport.h"
#include "TestUser.h"

namespace ostrada::e2e {
namespace {

class E2eRobustness : public StagedAgentTest {
protected:
    E2eRobustness() : StagedAgentTest(Driver::Simulator, {"qpdf", "pdfinfo", "unzip", "zipinfo"}) {}

    // Every page in the save folder: one per image file, the pages of each document.
    static int PagesKept(const std::string& folder) {
        int pages = 0;
        for (const std::string& name : ListFolder(folder)) {
            const std::string path = folder + "/" + name;
            if (name.ends_with(".pdf"))
                pages += std::max(PdfPages(path), 0);
            else if (name.ends_with(".ofd"))
                pages += std::max(OfdPages(path), 0);
            else if (name.ends_with(".jpg") || name.ends_with(".tif") || name.ends_with(".png"))
                ++pages;
        }
        return pages;
    }

    // Waits until the job folder in `privateTemp` holds at least `pages` scanned pages.
    static bool WaitForPages(const std::string& privateTemp, int pages) {
        for (int i = 0; i < 3000; ++i) {
            for (const std::string& entry : ListFolder(privateTemp)) {
                if (!entry.starts_with("job-"))
                    continue;
                int n = 0;
                for (const std::string& f : ListFolder(privateTemp + "/" + entry))
                    n += f.starts_with("Jpg") ? 1 : 0;
                if (n >= pages)
                    return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

struct PairCase {
    const char* name;
    const char* digits; // 75 dpi, grey, card-sized sheets, format, flatbed, multi-page flag
    int filesPerJob;    // files one job leaves
};

// Two jobs started at the same moment into one folder (two scanners, or a panel pressed twice),
// for every format, many times: every page of both jobs is in the save folder, no file holds a
// page of the other job, and nothing is left behind. The figures are printed.
TEST_F(E2eRobustness, PairsOfJobsStartedTogetherKeepEveryPage) {
    constexpr int kSheets = 4;
    constexpr int kPairs = 6;
    const PairCase cases[] = {
        {"TIFF", "016001", kSheets},   {"JPEG", "016101", kSheets},
        {"PNG", "016501", kSheets},    {"PDF pages", "016200", kSheets},
        {"PDF document", "016201", 1}, {"OFD document", "016301", 1},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        int lostPairs = 0;
        int kept = 0;
        for (int pair = 0; pair < kPairs; ++pair) {
            Session session(*install_);
            const std::string device =
                session.Scenario("pair.ini", "pages=" + std::to_string(kSheets) + "\n");
            const pid_t a = session.StartPush(device, c.digits, "a");
            const pid_t b = session.StartPush(device, c.digits, "b");
            const ProcessResult ra = WaitFor(a);
            const ProcessResult rb = WaitFor(b);
            EXPECT_TRUE(ra.Ok()) << ra.Describe();
            EXPECT_TRUE(rb.Ok()) << rb.Describe();
            const int pages = PagesKept(session.SaveFolder());
            const std::vector<std::string> files = ListFolder(session.SaveFolder());
            kept += pages;
            lostPairs += pages < 2 * kSheets ? 1 : 0;
            EXPECT_EQ(pages, 2 * kSheets) << ::testing::PrintToString(files);
            EXPECT_EQ(files.size(), static_cast<std::size_t>(2 * c.filesPerJob))
                << ::testing::PrintToString(files);
            EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
        }
        std::cout << "[ figures  ] " << c.name << ": " << kPairs << " pairs of " << kSheets
                  << "-sheet jobs, pages kept " << kept << " of " << 2 * kSheets * kPairs
                  << ", pairs that lost pages " << lostPairs << "\n";
    }
}

// 1,005 sheets into PDF: documents of at most 1,000 pages, numbered on - 1,000 pages in the
// first, 5 in the second - and no page left in the temporary folder.
TEST_F(E2eRobustness, APdfJobOfMoreThan1000PagesWritesDocumentsOf1000PagesEach) {
    Session session(*install_);
    const AgentRun run =
        session.Push(session.Scenario("long.ini", "pages=1005\npattern=white\n"), "006201");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    std::vector<int> pages;
    for (const std::string& name : files) {
        EXPECT_TRUE(IsOutputName(name, "pdf", run.before, run.after));
        EXPECT_TRUE(QpdfAccepts(session.SaveFolder() + "/" + name));
        pages.push_back(PdfPages(session.SaveFolder() + "/" + name));
    }
    EXPECT_EQ(pages, (std::vector<int>{1000, 5}));
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    std::cout << "[ figures  ] 1005-sheet PDF job: documents of " << pages[0] << " and " << pages[1]
              << " pages\n";
}

// A document that cannot be written (the zip library is missing): every page is in the save
// folder as a JPEG image with the usual name, the console says what happened (the missing zip
// library first), and the job exits as failed.
TEST_F(E2eRobustness, ADocumentThatCannotBeWrittenLeavesThePagesAsImages) {
    Installation broken(Driver::Simulator);
    ASSERT_EQ(broken.Error(), "");
    ASSERT_EQ(::unlink((broken.Dir() + "/zlibwapi.so").c_str()), 0);
    Session session(broken);
    const AgentRun run = session.Push(session.Scenario("three.ini", "pages=3\n"), "016301");
    ASSERT_TRUE(run.process.ExitedWith(1)) << run.process.Describe();
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
    for (const std::string& name : files) {
        EXPECT_TRUE(IsOutputName(name, "jpg", run.before, run.after));
        EXPECT_TRUE(
            ToolAccepts({"djpeg", "-outfile", "/dev/null", session.SaveFolder() + "/" + name}));
    }
    std::string text = broken.Text(8060);
    text.replace(text.find("%1"), 2, "3");
    text.replace(text.find("%2"), 2, session.SaveFolder());
    // One message of two lines: the reason, then what became of the pages.
    EXPECT_EQ(run.ConsoleLines(), std::vector<std::string>{"ostrada: " + broken.Text(8048)});
    EXPECT_NE(run.process.err.find("ostrada: " + broken.Text(8048) + "\n" + text + "\n"),
              std::string::npos)
        << run.process.err;
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

// SIGTERM, SIGHUP and SIGINT end a job as Cancel does: the pages scanned so far make the
// document, and the job exits as cancelled. The job's standard error is a file, not a terminal
// (Ctrl+C from a desktop's job control or a script).
TEST_F(E2eRobustness, SigtermEndsAJobAsCancelAndTheDocumentIsWritten) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        Session session(*install_);
        const std::string device = session.Scenario("slow.ini", "pages=40\nline_delay_us=3000\n");
        const pid_t job = session.StartPush(device, "016201", "job");
        ASSERT_TRUE(WaitForPages(session.PrivateTemp(), 2));
        ::kill(job, sig);
        const ProcessResult r = WaitFor(job);
        EXPECT_TRUE(r.ExitedWith(3)) << r.Describe();
        const std::vector<std::string> files = ListFolder(session.SaveFolder());
        ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
        const int pages = PdfPages(session.SaveFolder() + "/" + files[0]);
        EXPECT_GE(pages, 2);
        EXPECT_LT(pages, 40);
        EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    }
}

// The save folder removed, or made read-only, in the middle of a PDF document job: the page
// just scanned is kept with the others in the job's folder, one message says how many pages are
// kept where, and the next start (the folder usable again) delivers every one of them.
TEST_F(E2eRobustness, ASaveFolderThatFailsMidJobKeepsEveryPage) {
    struct Case {
        const char* name;
        std::function<void(const std::string&folder)> fail, mend;
        int text;
    } cases[] = {
        {"removed", [](const std::string& f) { std::filesystem::remove_all(f); },
         [](const std::string& f) { std::filesystem::create_directory(f); }, 8016},
        {"read-only", [](const std::string& f) { ::chmod(f.c_str(), 0500); },
         [](const std::string& f) { ::chmod(f.c_str(), 0700); }, 8021},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "read-only" && ::geteuid() == 0) {
            // Root writes into a read-only folder anyway: only the removal applies.
            continue;
        }
        Session session(*install_);
        const std::string device = session.Scenario("slow.ini", "pages=40\nline_delay_us=3000\n");
        const pid_t job = session.StartPush(device, "016201", "job");
        ASSERT_TRUE(WaitForPages(session.PrivateTemp(), 2));
        c.fail(session.SaveFolder());
        const ProcessResult r = WaitFor(job);
        EXPECT_TRUE(r.ExitedWith(1)) << r.Describe();
        // The pages kept: every one in the job's folder.
        std::string jobFolder;
        int kept = 0;
        for (const std::string& entry : ListFolder(session.PrivateTemp()))
            if (entry.starts_with("job-"))
                jobFolder = session.PrivateTemp() + "/" + entry;
        for (const std::string& f : ListFolder(jobFolder))
            kept += f.starts_with("Jpg") ? 1 : 0;
        EXPECT_GE(kept, 2);
        std::string text = install_->Text(8061);
        text.replace(text.find("%1"), 2, std::to_string(kept));
        text.replace(text.find("%2"), 2, jobFolder);
        const std::string err = test::ReadTextFile(session.File("job.err"));
        // The failure names the folder on a line of its own, then what became of the pages.
        std::string folder = session.SaveFolder();
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        EXPECT_NE(
            err.find("ostrada: " + install_->Text(c.text) + "\n" + folder + "\n" + text + "\n"),
            std::string::npos)
            << err;
        c.mend(session.SaveFolder());
        const AgentRun next = session.Push("sim", "016100");
        ASSERT_TRUE(next.process.Ok()) << next.process.Describe();
        // Every kept page, and the new job's own.
        EXPECT_EQ(PagesKept(session.SaveFolder()), kept + 1)
            << ::testing::PrintToString(ListFolder(session.SaveFolder()));
        EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    }
}

// Another user made the private temporary folder's name first (any user can in a shared
// temporary folder): the squatter's folder is left alone and the user's cache folder serves,
// so a document job still saves its document and leaves nothing behind.
TEST_F(E2eRobustness, ASquattedTemporaryFolderDoesNotStopADocumentJob) {
    ASSERT_EQ(::geteuid(), 0u) << "giving a folder to another user needs root (CI runs as root)";
    Session session(*install_);
    ASSERT_EQ(::mkdir(session.PrivateTemp().c_str(), 0700), 0);
    ASSERT_EQ(::chown(session.PrivateTemp().c_str(), test::kTestUid, test::kTestGid), 0);
    const AgentRun run = session.Push(session.Scenario("three.ini", "pages=3\n"), "016201");
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe() << "\n" << run.trace;
    EXPECT_TRUE(run.ConsoleLines().empty()) << run.process.err;
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_EQ(PdfPages(session.SaveFolder() + "/" + files[0]), 3);
    EXPECT_TRUE(run.Traced("ostrada: refusing the private temporary folder " +
                           session.PrivateTemp() + ": owned by uid " +
                           std::to_string(test::kTestUid) + ", not 0"))
        << run.trace;
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    EXPECT_EQ(ListFolder(session.File("home/.cache/ostrada/tmp")), std::vector<std::string>{});
}

// Someone who can write to the save folder (a folder shared with a group) puts a link to a file
// of the user's in the place of the PDF's hidden name the instant the document made while the
// pages arrived gets that name. The link never gets the document's name: the document is
// written again through its own descriptor and placed, the user's file is left as it was, and
// the job's line names the real document.
TEST_F(E2eRobustness, ALinkPlantedAtTheDocumentsHiddenNameIsNeverPlaced) {
    Session session(*install_);
    const std::string victim = session.File("users-file");
    test::WriteTextFile(victim, "the user's own\n");
    const AgentRun run = session.Push(session.Scenario("three.ini", "pages=3\n"), "016201",
                                      FaultEnv("OSTRADA_PLANT_AT=.pdf.:" + victim));
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe() << "\n" << run.trace;
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    const std::string document = session.SaveFolder() + "/" + files[0];
    EXPECT_TRUE(IsOutputName(files[0], "pdf", run.before, run.after));
    struct stat st {};
    ASSERT_EQ(::lstat(document.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the planted link got the document's name";
    EXPECT_EQ(PdfPages(document), 3);
    EXPECT_TRUE(QpdfAccepts(document));
    EXPECT_EQ(test::ReadTextFile(victim), "the user's own\n");
    EXPECT_TRUE(run.Traced("the temporary file of " + document +
                           " was replaced meanwhile; the document is not placed"))
        << run.trace;
    EXPECT_EQ(run.process.out, "ostrada: 3 pages saved to " + document + "\n");
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

// -UNI run as root with a user's HOME (sudo -E, su without -): the registration record found
// there is the user's, naming a file of root's (with the hash of its content): root's file
// stays. The record is not used at all.
TEST_F(E2eRobustness, RootUnregistrationWithAUsersHomeRemovesNothingOfRoots) {
    ASSERT_EQ(::geteuid(), 0u) << "the case is root's (CI runs as root)";
    Session session(*install_);
    const std::string home = session.File("home");
    const std::string victim = session.File("roots-file");
    const std::string content = "root's\n";
    test::WriteTextFile(victim, content);
    std::uint64_t h = 1469598103934665603ull; // the record's hash (64-bit FNV-1a)
    for (unsigned char c : content) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(h));
    const std::string record = home + "/.local/share/ostrada/registration";
    std::filesystem::create_directories(home + "/.local/share/ostrada");
    test::WriteTextFile(record, "# What ostrada-pushscanner -INS installed; -UNI removes it.\n"
                                "file\t" +
                                    std::string(hash) + "\t" + victim + "\t\n");
    ASSERT_EQ(::chown(record.c_str(), test::kTestUid, test::kTestGid), 0); // the user's
    const ProcessResult r =
        Spawn({install_->Executable(), "-UNI"},
              {"PATH=/usr/bin:/bin", "HOME=" + home, "WINDIR=" + install_->WindowsDir(),
               "OSTRADA_SCANBD_DIR=" + session.File("no-scanbd"), "LANG=C"},
              session.File(""));
    EXPECT_TRUE(r.Ok()) << r.Describe();
    EXPECT_EQ(test::ReadTextFile(victim), content);
    EXPECT_NE(r.err.find("is not this user's own; it is not used"), std::string::npos) << r.err;
}

// A job killed outright (SIGKILL) mid-job: its pages stay in its folder; the next start of the
// agent saves them into the save folder as JPEG images with the usual names and traces each.
TEST_F(E2eRobustness, PagesOfAKilledJobAreSavedAtTheNextStart) {
    Session session(*install_);
    const std::string device = session.Scenario("slow.ini", "pages=40\nline_delay_us=3000\n");
    const pid_t job = session.StartPush(device, "016201", "job");
    ASSERT_TRUE(WaitForPages(session.PrivateTemp(), 3));
    ::kill(-job, SIGKILL);
    const ProcessResult killed = WaitFor(job);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.Describe();
    EXPECT_TRUE(ListFolder(session.SaveFolder()).empty());

    // The next start: a one-page JPEG job.
    const AgentRun next = session.Push("sim", "016100");
    ASSERT_TRUE(next.process.Ok()) << next.process.Describe();
    int recovered = 0;
    for (const std::string& line : next.TraceLines())
        recovered += line.find(" saved as ") != std::string::npos ? 1 : 0;
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    EXPECT_GE(recovered, 3) << next.trace;
    EXPECT_EQ(files.size(), static_cast<std::size_t>(recovered + 1))
        << ::testing::PrintToString(files);
    for (const std::string& name : files) {
        EXPECT_TRUE(IsOutputName(name, "jpg", "000000000000", next.after));
        EXPECT_TRUE(
            ToolAccepts({"djpeg", "-outfile", "/dev/null", session.SaveFolder() + "/" + name}));
    }
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
    std::cout << "[ figures  ] killed job: " << recovered << " pages saved at the next start\n";
}

} // namespace
} // namespace ostrada::e2e
