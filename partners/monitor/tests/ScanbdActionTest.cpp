// The scanbd action script: which user gets the press and how the job is started, with
// stand-ins for loginctl, systemd-run, runuser, getent, id and sudo that record their
// arguments (the script runs as scanbd runs it: a bare environment, the device and the action
// in SCANBD_DEVICE and SCANBD_ACTION).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "TestSupport.h"

namespace {

using ostrada::test::ReadTextFile;
using ostrada::test::RunCommand;
using ostrada::test::TempDir;
using ostrada::test::WriteTextFile;

void Executable(const std::string& path, const std::string& text) {
    WriteTextFile(path, text);
    ::chmod(path.c_str(), 0755);
}

// A listening Unix socket at `path`, as the user's bus is.
void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // bind creates the socket file, which stays in place after close. A failed ASSERT leaves this
    // function only; the calling test goes on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    ::close(fd);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        // On a last line without a newline nl is npos, and substr limits the huge count to the end
        // of the text. So "a", newline, "b" gives two lines with or without a final newline.
        out.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos)
            break;
        start = nl + 1;
    }
    return out;
}

struct Session {
    std::string id, user, uid, type, active, remote, cls, display;
};

class ScanbdAction : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* d : {"bin", "install", "rec", "run1000", "sessions"})
            ::mkdir((m_dir / d).c_str(), 0700);
        const std::string script = std::string(OSTRADA_BIN_DIR) + "/ostrada-scanbd-action";
        ASSERT_EQ(RunCommand("cp '" + script + "' '" + Install() + "/'"), 0);
        Executable(Install() + "/KXTidewatch", "#!/bin/sh\nexit 0\n");
        const std::string rec = m_dir / "rec";
        // Each stand-in writes its arguments, one per line, to rec/<name>.
        auto recorder = [&](const char* name, const std::string& then) {
            // The redirection truncates, so rec/<name> holds the arguments of the last call. The
            // file is created even when there are none, which Called() relies on. The text in
            // "then" ends the script and decides its exit status.
            Executable(m_dir / ("bin/" + std::string(name)),
                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + rec +
                           "/" + name + "'\n" + then);
        };
        recorder("systemd-run", "exit 0\n");
        recorder("runuser", "exit 0\n");
        recorder("sudo", "exit 0\n");
        recorder("logger", "exit 0\n");
        Executable(
            m_dir / "bin/getent",
            "#!/bin/sh\n[ \"$2\" = alice ] && echo 'alice:x:1000:1000::/home/alice:/bin/sh'\n");
        // A test that sets no FAKE_UID has the script see user id 0, whoever runs the tests.
        Executable(m_dir / "bin/id", "#!/bin/sh\necho \"${FAKE_UID:-0}\"\n");
        const std::string sessions = m_dir / "sessions";
        // The answers come from what Sessions() writes: one list, and one file per session id. A
        // runtime directory is known for user 1000 alone.
        Executable(m_dir / "bin/loginctl", "#!/bin/sh\n"
                                           "case \"$1\" in\n"
                                           "list-sessions) cat '" +
                                               sessions +
                                               "/list' ;;\n"
                                               "show-session) cat '" +
                                               sessions +
                                               "/'\"$2\" ;;\n"
                                               "show-user) [ \"$2\" = 1000 ] && echo '" +
                                               (m_dir / "run1000") +
                                               "' ;;\n"
                                               "esac\n");
    }

    void Sessions(const std::vector<Session>& list) {
        std::string text;
        for (const Session& s : list) {
            text += s.id + " " + s.uid + " " + s.user + " seat0 tty2\n";
            WriteTextFile(m_dir / ("sessions/" + s.id),
                          "Name=" + s.user + "\nUser=" + s.uid + "\nType=" + s.type +
                              "\nActive=" + s.active + "\nRemote=" + s.remote + "\nClass=" + s.cls +
                              "\nDisplay=" + s.display + "\n");
        }
        // The list is rewritten on each call, so sessions from an earlier call drop out even
        // though their own files remain.
        WriteTextFile(m_dir / "sessions/list", text);
    }

    // Runs the action as scanbd does; its exit status.
    int Run(const std::string& device, const std::string& action, const std::string& extra = "") {
        return RunCommand("env -i PATH='" + (m_dir / "bin") + ":/usr/bin:/bin' " + extra +
                          " SCANBD_DEVICE='" + device + "' SCANBD_ACTION='" + action + "' '" +
                          Install() + "/ostrada-scanbd-action' 2>&1");
    }
    std::vector<std::string> Recorded(const char* name) const {
        return Lines(ReadTextFile(m_dir / ("rec/" + std::string(name))));
    }
    bool Called(const char* name) const {
        struct stat st {};
        return ::stat((m_dir / ("rec/" + std::string(name))).c_str(), &st) == 0;
    }
    std::string Install() const { return m_dir / "install"; }
    std::string Runtime() const { return m_dir / "run1000"; }

    TempDir m_dir;
};

const Session kAlice{"c2", "alice", "1000", "wayland", "yes", "no", "user", ""};

TEST_F(ScanbdAction, HandsThePressToTheDesktopUsersServiceManager) {
    // A socket at <runtime>/bus is what leads to systemd-run; the next test leaves it out and gets
    // runuser.
    MakeSocket(Runtime() + "/bus");
    Sessions({{"c1", "root", "0", "x11", "yes", "no", "user", ":1"},   // root's: never
              {"5", "bob", "1001", "tty", "yes", "no", "user", ""},    // not graphical
              {"7", "carol", "1002", "x11", "yes", "yes", "user", ""}, // remote
              {"8", "gdm", "120", "x11", "yes", "no", "greeter", ":0"},
              kAlice});
    ASSERT_EQ(Run("genesys:libusb:001:004", "scan"), 0);
    EXPECT_FALSE(Called("runuser"));
    const auto args = Recorded("systemd-run");
    // Three leading and five trailing arguments are checked, so eight are needed for them not to
    // overlap; the options in between are left open.
    ASSERT_GE(args.size(), 8u);
    EXPECT_EQ(args[0], "--user");
    EXPECT_EQ(args[1], "--machine=alice@.host");
    EXPECT_EQ(args[2], "--wait");
    const std::vector<std::string> tail(args.end() - 5, args.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"--", Install() + "/KXTidewatch", "--press",
                                              "genesys:libusb:001:004", "scan"}));
}

TEST_F(ScanbdAction, WithoutTheUsersBusRunsThroughRunuser) {
    Sessions({{"3", "alice", "1000", "x11", "yes", "no", "user", ":0"}});
    ASSERT_EQ(Run("test:0", "email"), 0);
    EXPECT_FALSE(Called("systemd-run"));
    EXPECT_EQ(Recorded("runuser"),
              (std::vector<std::string>{"-u", "alice", "--", "env", "-i", "HOME=/home/alice",
                                        "USER=alice", "LOGNAME=alice",
                                        "PATH=/usr/local/bin:/usr/bin:/bin",
                                        "XDG_RUNTIME_DIR=" + Runtime(), "DISPLAY=:0",
                                        Install() + "/KXTidewatch", "--press", "test:0", "email"}));
}

TEST_F(ScanbdAction, NamesStayOneArgument) {
    Sessions({kAlice});
    // If a shell read the name again, the semicolon would start touch and leave the file "owned".
    // The name must arrive whole, as the argument before the action.
    const std::string device = "My Scanner; touch " + (m_dir / "owned") + " $(id)";
    ASSERT_EQ(Run(device, "scan"), 0);
    const auto args = Recorded("runuser");
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args[args.size() - 2], device);
    struct stat st {};
    EXPECT_NE(::stat((m_dir / "owned").c_str(), &st), 0);
}

TEST_F(ScanbdAction, NobodyToHandItTo) {
    struct Case {
        const char* name;
        std::vector<Session> sessions;
    };
    const Case cases[] = {
        {"no session", {}},
        {"only a text console", {{"5", "bob", "1001", "tty", "yes", "no", "user", ""}}},
        {"desktop not active", {{"3", "alice", "1000", "x11", "no", "no", "user", ":0"}}},
        {"only root's desktop", {{"1", "root", "0", "x11", "yes", "no", "user", ":0"}}},
    };
    for (const Case& c : cases) {
        Sessions(c.sessions);
        // Having nobody to hand the press to is not an error: the script exits with 0 and leaves a
        // line through logger.
        EXPECT_EQ(Run("test:0", "scan"), 0) << c.name;
        EXPECT_FALSE(Called("systemd-run")) << c.name;
        EXPECT_FALSE(Called("runuser")) << c.name;
        EXPECT_NE(ReadTextFile(m_dir / "rec/logger").find("no active desktop session"),
                  std::string::npos)
            << c.name;
    }
}

TEST_F(ScanbdAction, AsTheDaemonsUserItGoesThroughSudo) {
    Sessions({kAlice});
    ASSERT_EQ(Run("test:0", "copy", "FAKE_UID=110"), 0);
    EXPECT_EQ(Recorded("sudo"),
              (std::vector<std::string>{"-n", "--", Install() + "/ostrada-scanbd-action", "test:0",
                                        "copy"}));
    EXPECT_FALSE(Called("runuser"));
    EXPECT_FALSE(Called("systemd-run"));
}

TEST_F(ScanbdAction, RefusesWithoutADeviceOrMonitor) {
    Sessions({kAlice});
    // A usable session is in place, so the empty device is what causes the 1. The second case
    // gives a device but removes the monitor, and it must fail before runuser or systemd-run is
    // called.
    EXPECT_EQ(Run("", "scan"), 1);
    ::unlink((Install() + "/KXTidewatch").c_str());
    EXPECT_EQ(Run("test:0", "scan"), 1);
    EXPECT_FALSE(Called("runuser"));
    EXPECT_FALSE(Called("systemd-run"));
}

} // namespace
