// lld.so with a wsd: device name starts the WS-Scan helper (not the SANE one), and the helper
// refuses what it must not reach: addresses other than plain http, a device that is not there.
// The cases need no device; WsdSimDriverTest.cpp scans from the simulator.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "DriverHarness.h"
#include "TestSupport.h"

namespace {

using sanetest::EnvVar;
using sanetest::Job;

// A loopback port nobody listens on: bound, never listened on, kept bound for the test.
class ClosedPort {
public:
    ClosedPort() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(m_fd); }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(WsdDriver, OpenRefusesEverythingButPlainHttp) {
    ostrada::test::TempDir dir;
    const std::string trace = dir / "trace";
    EnvVar tracing("OSTRADA_TRACE", trace);
    const char* const names[] = {"wsd:https://127.0.0.1:1/wsd/scan", "wsd:file:///etc/passwd",
                                 "wsd:", "wsd:http://", "wsd:http://127.0.0.1/a b"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        Job job;
        EXPECT_EQ(job.Open(name), 5);
    }
    const std::string lines = ostrada::test::ReadTextFile(trace);
    EXPECT_NE(lines.find("wsd-helper: device wsd:https://127.0.0.1:1/wsd/scan refused: only "
                         "http:// scan service addresses are used"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("wsd-helper: device wsd:file:///etc/passwd refused"), std::string::npos);
    EXPECT_NE(lines.find("wsd-helper: device wsd:http://127.0.0.1/a b refused: the address holds "
                         "a blank"),
              std::string::npos);
    // The SANE helper never saw these names.
    EXPECT_EQ(lines.find("sane-helper:"), std::string::npos) << lines;
}

TEST(WsdDriver, ADeviceThatIsNotThereIsAnIoError) {
    ostrada::test::TempDir dir;
    const std::string trace = dir / "trace";
    EnvVar tracing("OSTRADA_TRACE", trace);
    ClosedPort port;
    ASSERT_NE(port.Port(), 0);
    Job job;
    EXPECT_EQ(
        job.Open(("wsd:http://127.0.0.1:" + std::to_string(port.Port()) + "/wsd/scan").c_str()),
        12);
    EXPECT_NE(ostrada::test::ReadTextFile(trace).find(
                  "wsd-helper: GetScannerElements at http://127.0.0.1:"),
              std::string::npos)
        << ostrada::test::ReadTextFile(trace);
}

// lld.so looks for the WS-Scan helper beside itself; without it the open says so (14), while a
// SANE name there still finds the SANE helper.
TEST(WsdDriver, TheHelperIsFoundBesideLld) {
    ostrada::test::TempDir dir;
    const std::string trace = dir / "trace";
    EnvVar tracing("OSTRADA_TRACE", trace);
    const std::filesystem::path built(SANE_TEST_LLD);
    std::filesystem::copy_file(built, dir / "lld.so");
    std::filesystem::copy_file(built.parent_path() / "ostrada-sane-helper",
                               dir / "ostrada-sane-helper");
    const sanetest::Lld lld = sanetest::Lld::Load(dir / "lld.so");
    ASSERT_TRUE(lld.Complete());
    {
        Job job(lld);
        EXPECT_EQ(job.Open("wsd:http://127.0.0.1:9/wsd/scan"), 14);
    }
    EXPECT_NE(ostrada::test::ReadTextFile(trace).find("lld: no helper program at " +
                                                      (dir / "ostrada-wsd-helper")),
              std::string::npos)
        << ostrada::test::ReadTextFile(trace);
    EnvVar config("SANE_CONFIG_DIR", sanetest::ConfigDir());
    Job sane(lld);
    EXPECT_EQ(sane.Open("test:0"), 0);
}

} // namespace
