// A job killed (SIGKILL: a logout, a power loss) at each step where a page is in two places or a
// hidden file is half written: the next start leaves every page exactly once in the save folder
// and no hidden file behind. The installed agent runs with a preload library (FaultAt.c) that
// kills it at exactly the chosen step.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

#include "E2eSupport.h"

namespace ostrada::e2e {
namespace {

struct KillCase {
    const char* name;
    const char* digits;             // the job that is killed
    const char* scenario;           // its sheets
    std::vector<const char*> kills; // one start killed at each, in turn
    int pdfPages;                   // pages in documents after the next good start
    int images;                     // JPEG images after it (its own page included)
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class E2eKillAtEachStep : public StagedAgentTest, public ::testing::WithParamInterface<KillCase> {
protected:
    E2eKillAtEachStep()
        : StagedAgentTest(Driver::Simulator, {"qpdf", "pdfinfo", "djpeg", "unzip", "zipinfo"}) {}
};

// The environment that makes the agent kill itself at `spec`.
std::vector<std::string> KillEnv(const char* spec) {
    return FaultEnv(std::string("OSTRADA_KILL_AT=") + spec);
}

TEST_P(E2eKillAtEachStep, EveryPageExactlyOnceAndNoHiddenFileLeft) {
    const KillCase& c = GetParam();
    Session session(*install_);
    const std::string device = session.Scenario("sheets.ini", c.scenario);
    for (std::size_t i = 0; i < c.kills.size(); ++i) {
        SCOPED_TRACE(c.kills[i]);
        // The first start is the job; the later ones are killed while they save its pages.
        const AgentRun killed = i == 0 ? session.Push(device, c.digits, KillEnv(c.kills[i]))
                                       : session.Push("sim", "016100", KillEnv(c.kills[i]));
        ASSERT_EQ(killed.process.signal, SIGKILL)
            << "the step was never reached: " << killed.process.Describe() << "\n"
            << killed.trace;
    }
    const AgentRun next = session.Push("sim", "016100");
    ASSERT_TRUE(next.process.Ok()) << next.process.Describe() << "\n" << next.trace;
    int pdfPages = 0;
    int images = 0;
    for (const std::string& name : ListFolder(session.SaveFolder())) {
        const std::string path = session.SaveFolder() + "/" + name;
        EXPECT_FALSE(name.starts_with(".")) << "left behind: " << name << "\n" << next.trace;
        if (name.ends_with(".pdf")) {
            EXPECT_TRUE(QpdfAccepts(path));
            pdfPages += PdfPages(path);
        } else if (name.ends_with(".ofd")) {
            const int pages = OfdPages(path);
            EXPECT_GE(pages, 0) << "unzip refuses " << name;
            pdfPages += std::max(pages, 0);
        } else if (name.ends_with(".jpg")) {
            EXPECT_TRUE(ToolAccepts({"djpeg", "-outfile", "/dev/null", path}));
            ++images;
        } else {
            ADD_FAILURE() << "unexpected file " << name;
        }
    }
    EXPECT_EQ(pdfPages, c.pdfPages) << next.trace;
    EXPECT_EQ(images, c.images) << ::testing::PrintToString(ListFolder(session.SaveFolder()))
                                << "\n"
                                << next.trace;
    EXPECT_EQ(ListFolder(session.PrivateTemp()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, E2eKillAtEachStep,
    ::testing::Values(
        // The second page of a PDF document job half written in the job's folder: the first
        // page is saved as an image at the next start.
        KillCase{"DocumentPageBeingWritten", "016201", "pages=3\n", {"rename:before:/Jpg:2"}, 0, 2},
        // The document half written beside its name: its hidden file goes, the pages become
        // images.
        KillCase{"DocumentBeingWritten", "016201", "pages=3\n", {"rename:before:.pdf:1"}, 0, 4},
        // The document has its name, its pages are all still there: the document stays, no
        // page is saved a second time.
        KillCase{
            "DocumentNamedPagesNotDeleted", "016201", "pages=3\n", {"rename:after:.pdf:1"}, 3, 1},
        // Killed while the pages of the named document are deleted (three placeholders of the
        // pages went before).
        KillCase{"DocumentPagesBeingDeleted", "016201", "pages=3\n", {"unlink:after:/Jpg:4"}, 3, 1},
        // The same for an OFD document.
        KillCase{"OfdBeingWritten", "016301", "pages=3\n", {"rename:before:.ofd:1"}, 0, 4},
        KillCase{"OfdNamedPagesNotDeleted", "016301", "pages=3\n", {"rename:after:.ofd:1"}, 3, 1},
        // The second page of a JPEG image job half written in the save folder.
        KillCase{"ImagePageBeingWritten", "016101", "pages=3\n", {"rename:before:.jpg:2"}, 0, 2},
        // The next start killed in turn while it saves the dead job's pages: the start after
        // it saves the rest.
        KillCase{"RecoveryKilledAfterAPage",
                 "016201",
                 "pages=3\n",
                 {"rename:before:.pdf:1", "rename:after:.jpg:2"},
                 0,
                 4}),
    [](const ::testing::TestParamInfo<KillCase>& p) { return std::string(p.param.name); });

} // namespace
} // namespace ostrada::e2e
