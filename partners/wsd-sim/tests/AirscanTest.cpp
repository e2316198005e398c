// The simulator scanned by an independent WS-Scan client: scanimage through SANE's WSD backend
// (sane-airscan), configured in a SANE_CONFIG_DIR of the test's own that names the simulator by
// its URL (no discovery, nothing under /etc read or changed). The pages scanimage writes are
// read back with their formats' own readers and must show the chart of the right page number.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "SimHarness.h"

namespace ostrada::wsdsim {
namespace {

class Airscan {
public:
    explicit Airscan(const SimProcess& sim) {
        std::ofstream(dir_ / "dll.conf") << "airscan\n";
        std::ofstream(dir_ / "airscan.conf")
            << "[devices]\n\"Ostrada Sim\" = " << sim.ScanUrl() << ", WSD\n\n"
            << "[options]\ndiscovery = disable\n";
    }

    // scanimage with the test's configuration; its output in `out`.
    e2e::ProcessResult Run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {"scanimage"};
        argv.insert(argv.end(), args.begin(), args.end());
        const char* path = std::getenv("PATH");
        return e2e::Spawn(argv,
                          {"SANE_CONFIG_DIR=" + dir_.path(), "HOME=" + dir_.path(),
                           std::string("PATH=") + (path ? path : "/usr/bin:/bin")},
                          dir_.path());
    }

    // The device name scanimage -L gives the simulator.
    std::string DeviceName() const {
        const e2e::ProcessResult r = Run({"-L"});
        const std::string& out = r.out;
        const std::size_t start = out.find("`airscan:");
        if (!r.Ok() || start == std::string::npos)
            return "";
        const std::size_t end = out.find('\'', start);
        return out.substr(start + 1, end - start - 1);
    }

    std::string operator/(std::string_view name) const { return dir_ / name; }

private:
    test::TempDir dir_;
};

struct Case {
    const char* offered; // --formats of the simulator
    const char* mode;    // scanimage --mode
    const char* output;  // scanimage --format
    const char* ext;     // the output's extension for its reader
    int chartMode;       // 0 black-and-white, 1 grey, 2 colour
    double tolerance;    // mean difference per sample from the chart
};

class AirscanFormats : public ::testing::TestWithParam<Case> {};

// One page from the platen at 100 dpi: the whole platen (8.5 x 11.693 in), showing the chart
// of page 1, in each format the device may send and each colour mode.
TEST_P(AirscanFormats, ScansAPageFromThePlaten) {
    const Case c = GetParam();
    ASSERT_EQ(e2e::MissingTools({"scanimage", "djpeg", "pngtopnm", "tifftopnm"}), "");
    SimProcess sim({"--formats", c.offered});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Airscan airscan(sim);
    const std::string device = airscan.DeviceName();
    ASSERT_FALSE(device.empty()) << airscan.Run({"-L"}).Describe();
    const std::string out = airscan / (std::string("page.") + c.ext);
    const e2e::ProcessResult r =
        airscan.Run({"-d", device, "--source", "Flatbed", "--mode", c.mode, "--resolution", "100",
                     "--format", c.output, "-o", out});
    ASSERT_TRUE(r.Ok()) << r.Describe() << "\n" << sim.Log();
    e2e::Image image;
    ASSERT_TRUE(e2e::DecodeWithReader(out, c.ext, &image));
    EXPECT_EQ(image.width, 850);
    EXPECT_EQ(image.height, 1169);
    EXPECT_TRUE(e2e::ShowsChart(image, static_cast<e2e::Mode>(c.chartMode), 40));
    double distance = 0;
    EXPECT_EQ(ClosestChart(image, c.chartMode, &distance), 1);
    EXPECT_LT(distance, c.tolerance);
    // The device sent the format it was limited to.
    EXPECT_NE(sim.Log().find(std::string(" ") + c.offered + ")"), std::string::npos) << sim.Log();
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.offered) + "_" + info.param.mode;
}

INSTANTIATE_TEST_SUITE_P(Formats, AirscanFormats,
                         ::testing::Values(Case{"jfif", "Color", "jpeg", "jpg", 2, 4.0},
                                           Case{"png", "Color", "png", "png", 2, 0.5},
                                           Case{"png", "Gray", "png", "png", 1, 0.5},
                                           Case{"dib", "Gray", "png", "png", 1, 0.5}),
                         CaseName);

// The feeder with both sides: two sheets give four pages numbered 1 to 4, then the feeder is
// empty and scanimage ends its batch without an error; a second batch finds it empty.
TEST(Airscan, ScansTheFeederOnBothSidesUntilEmpty) {
    ASSERT_EQ(e2e::MissingTools({"scanimage", "pngtopnm"}), "");
    SimProcess sim({"--adf-sheets", "2", "--formats", "png"});
    ASSERT_TRUE(sim.Started()) << sim.Error();
    Airscan airscan(sim);
    const std::string device = airscan.DeviceName();
    ASSERT_FALSE(device.empty());
    const e2e::ProcessResult r =
        airscan.Run({"-d", device, "--source", "ADF Duplex", "--mode", "Color", "--resolution",
                     "75", "--format", "png", "--batch=" + (airscan / "page%d.png")});
    ASSERT_TRUE(r.Ok()) << r.Describe() << "\n" << sim.Log();
    for (int n = 1; n <= 4; ++n) {
        e2e::Image image;
        ASSERT_TRUE(
            e2e::DecodeWithReader(airscan / ("page" + std::to_string(n) + ".png"), "png", &image));
        EXPECT_EQ(image.width, 637);
        double distance = 0;
        EXPECT_EQ(ClosestChart(image, 2, &distance), n);
        EXPECT_LT(distance, 2.0) << "page " << n;
    }
    EXPECT_FALSE(std::ifstream(airscan / "page5.png").good());
    EXPECT_NE(sim.Log().find("ClientErrorNoImagesAvailable"), std::string::npos);

    const e2e::ProcessResult empty = airscan.Run({"-d", device, "--source", "ADF", "--format",
                                                  "png", "--batch=" + (airscan / "again%d.png")});
    EXPECT_NE((empty.out + empty.err).find("Document feeder out of documents"), std::string::npos)
        << empty.Describe();
    EXPECT_FALSE(std::ifstream(airscan / "again1.png").good());
}

// Each fault of the device reaches scanimage as SANE's own status for it: the device's fault and
// scanner state are what a real client reads them from.
TEST(Airscan, ReportsTheDevicesFaults) {
    ASSERT_EQ(e2e::MissingTools({"scanimage"}), "");
    struct FaultCase {
        std::vector<std::string> simArgs;
        const char* source;
        const char* message;
    };
    const std::vector<FaultCase> cases = {
        {{"--adf-sheets", "3", "--fault", "jam@1"}, "ADF", "Document feeder jammed"},
        {{"--fault", "cover-open"}, "Flatbed", "Scanner cover is open"},
        {{"--fault", "busy"}, "Flatbed", "Device busy"},
        {{"--adf-sheets", "0"}, "ADF", "Document feeder out of documents"},
    };
    for (const FaultCase& c : cases) {
        SimProcess sim(c.simArgs);
        ASSERT_TRUE(sim.Started()) << sim.Error();
        Airscan airscan(sim);
        const std::string device = airscan.DeviceName();
        ASSERT_FALSE(device.empty());
        const e2e::ProcessResult r =
            airscan.Run({"-d", device, "--source", c.source, "--resolution", "75", "--format",
                         "png", "-o", airscan / "page.png"});
        EXPECT_FALSE(r.Ok()) << c.message;
        EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.Describe();
    }
}

} // namespace
} // namespace ostrada::wsdsim
