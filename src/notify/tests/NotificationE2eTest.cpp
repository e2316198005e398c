// The desktop notification of a finished job, end to end: the staged agent and its notifier
// program against a notification server of the test on a private session bus (dbus-daemon with
// a configuration of its own: no service is ever started by the bus), the desktop's opener
// replaced by a script on PATH that writes what it was asked to open into a FIFO the test
// reads. Every wait is for a line or an end of file, never for a time.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "E2eSupport.h"
#include "TestSupport.h"

extern char** environ;

namespace ostrada::e2e {
namespace {

// A program of the test with its standard input and output on pipes; killed when it goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> args, envp;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
    }
    ~Child() {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (output_)
            std::fclose(output_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of its output, without the line end; "" at its end.
    std::string ReadLine() {
        std::string line;
        int c;
        while (output_ && (c = std::fgetc(output_)) != EOF && c != '\n')
            line.push_back(static_cast<char>(c));
        return line;
    }
    void WriteLine(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    FILE* output_ = nullptr;
};

// Everything read from `fifo` until its writer closes it.
std::string ReadFifo(const std::string& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while (fd >= 0 &&
           ((got = ::read(fd, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
    if (fd >= 0)
        ::close(fd);
    return text;
}

class E2eNotification : public StagedAgentTest {
protected:
    E2eNotification() : StagedAgentTest(Driver::Simulator, {"dbus-daemon"}) {}
    void SetUp() override {
        StagedAgentTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(::access((install_->Dir() + "/ostrada-notify").c_str(), X_OK) == 0)
            << "the notifier is not staged";
        // The desktop's opener: what it is asked to open, one argument a line, into the FIFO.
        ASSERT_EQ(::mkdir((dir_ / "bin").c_str(), 0755), 0);
        test::WriteTextFile(dir_ / "bin/xdg-open",
                            "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + Fifo() + "\"\n");
        ASSERT_EQ(::chmod((dir_ / "bin/xdg-open").c_str(), 0755), 0);
        ASSERT_EQ(::mkfifo(Fifo().c_str(), 0600), 0);
    }

    // A private session bus; its address.
    std::string StartBus() {
        const std::string socket = dir_ / "bus";
        test::WriteTextFile(dir_ / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        bus_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--nofork",
                                     "--config-file=" + (dir_ / "bus.conf"), "--print-address=1"},
            std::vector<std::string>{});
        return bus_->ReadLine();
    }

    // The notification server of the test on the bus at `address` (with `impostor`, a client
    // that sends the server's signals without owning its name).
    std::unique_ptr<Child> StartServer(const std::string& address, bool impostor = false) {
        std::vector<std::string> argv = {OSTRADA_FAKE_NOTIFICATION_SERVER};
        if (impostor)
            argv.push_back("--impostor");
        auto server = std::make_unique<Child>(
            argv, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address});
        EXPECT_EQ(server->ReadLine(), "ready");
        return server;
    }

    // A three-page PDF job in a desktop session on the bus at `address`.
    AgentRun Job(const Session& session, const std::string& address) {
        return session.Push(session.Scenario("three.ini", "pages=3\n"), "020201",
                            {"DISPLAY=:4711", "DBUS_SESSION_BUS_ADDRESS=" + address,
                             "PATH=" + (dir_ / "bin") + ":/usr/bin:/bin"});
    }

    // The settings file of `session` as the settings dialog writes it.
    static void ChooseSettings(const Session& session, bool openFile, bool openFolder) {
        std::string bytes(8, '\0');
        bytes[0] = openFile ? 1 : 0;
        bytes[4] = openFolder ? 1 : 0;
        for (char c : session.SaveFolder()) {
            bytes.push_back(c);
            bytes.push_back('\0');
        }
        bytes.resize(528, '\0');
        test::WriteTextFile(session.File(kSettings), bytes);
    }
    // No settings file: the defaults, which nobody chose (open the folder; save into the
    // user's pictures folder, which is returned).
    static std::string NoSettings(const Session& session) {
        EXPECT_EQ(::unlink(session.File(kSettings).c_str()), 0);
        return session.File("home/Pictures");
    }

    std::string Fifo() const { return dir_ / "opened"; }
    static constexpr const char* kSettings = "appdata/Ostrada/PushScan/pushscan_settings.dat";
    test::TempDir dir_;
    std::unique_ptr<Child> bus_;
};

// After a job the notification says what was saved where, with the product's name, icon and
// both actions; the job has ended before the user acts, and each action then opens exactly
// its path through the desktop's opener (the notifier outlived the job to do it).
TEST_F(E2eNotification, TellsWhatWasSavedAndOpensWhatTheUserPicks) {
    const std::string address = StartBus();
    ASSERT_FALSE(address.empty());
    auto server = StartServer(address);
    struct Case {
        const char* action;
        bool file; // the saved file is opened; else its folder
    };
    for (const Case& c : {Case{"folder", false}, Case{"file", true}}) {
        SCOPED_TRACE(c.action);
        Session session(*install_);
        const std::string folder = NoSettings(session);
        const AgentRun run = Job(session, address);
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        EXPECT_TRUE(run.Traced("notification shown")) << run.trace;
        const std::vector<std::string> files = ListFolder(folder);
        ASSERT_EQ(files.size(), 1u);
        const std::string pdf = folder + "/" + files[0];

        const std::string notify = server->ReadLine();
        EXPECT_EQ(notify, "notify\tOstrada\tostrada-pushscanner\tOstrada\t3 pages saved to "
                          "Pictures\tfile|Open file|folder|Open folder\tostrada-pushscanner");
        const std::string id = c.file ? "2" : "1";
        server->WriteLine(std::string("action ") + id + " " + c.action);
        EXPECT_EQ(server->ReadLine(), "sent");
        EXPECT_EQ(ReadFifo(Fifo()), (c.file ? pdf : folder + "/") + "\n");
    }
}

// Without a notification server (none on the bus, no bus at all) the job opens the folder as
// the default settings always did; a user who chose to have the folder opened gets it opened
// and no notification.
TEST_F(E2eNotification, WithoutAServerOrWhenTheUserChoseTheSettingsOpenAsBefore) {
    const std::string address = StartBus();
    ASSERT_FALSE(address.empty());
    for (const std::string& bus : {address, "unix:path=" + (dir_ / "nobus")}) {
        SCOPED_TRACE(bus);
        Session session(*install_);
        const std::string folder = NoSettings(session);
        const AgentRun run = Job(session, bus);
        ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
        EXPECT_TRUE(run.Traced("no notification server: opened as set")) << run.trace;
        EXPECT_EQ(ReadFifo(Fifo()), folder + "/\n");
    }

    auto server = StartServer(address);
    Session session(*install_);
    ChooseSettings(session, false, true);
    const AgentRun run = Job(session, address);
    ASSERT_TRUE(run.process.Ok()) << run.process.Describe();
    EXPECT_EQ(ReadFifo(Fifo()), session.SaveFolder() + "/\n");
    // The server's next line answers this command: a Notify of the job would have come first.
    server->WriteLine("close 99");
    EXPECT_EQ(server->ReadLine(), "sent");
}

// Closing the notification ends the notifier without opening anything: the next job's
// notification (with the user's own choice of opening nothing) is answered by the same
// server, and only its action reaches the opener.
TEST_F(E2eNotification, AClosedNotificationOpensNothing) {
    const std::string address = StartBus();
    ASSERT_FALSE(address.empty());
    auto server = StartServer(address);
    Session session(*install_);
    ChooseSettings(session, false, false);
    ASSERT_TRUE(Job(session, address).process.Ok());
    EXPECT_NE(server->ReadLine().find("\t3 pages saved to scans\t"), std::string::npos);
    server->WriteLine("close 1");
    EXPECT_EQ(server->ReadLine(), "sent");
    ASSERT_TRUE(Job(session, address).process.Ok());
    EXPECT_NE(server->ReadLine().find("\t3 pages saved to scans\t"), std::string::npos);
    // Notification 1 is gone: an action for it is heard by nobody (else its file would be
    // opened).
    server->WriteLine("action 1 file");
    EXPECT_EQ(server->ReadLine(), "sent");
    server->WriteLine("action 2 folder");
    EXPECT_EQ(server->ReadLine(), "sent");
    EXPECT_EQ(ReadFifo(Fifo()), session.SaveFolder() + "/\n");
}

// Only the notification server speaks for its notifications: the same ActionInvoked from another
// client of the bus opens nothing, the server's own then opens its choice.
TEST_F(E2eNotification, AnActionFromAnotherClientIsNotHeard) {
    const std::string address = StartBus();
    ASSERT_FALSE(address.empty());
    auto server = StartServer(address);
    auto impostor = StartServer(address, true);
    Session session(*install_);
    ChooseSettings(session, false, false);
    ASSERT_TRUE(Job(session, address).process.Ok());
    EXPECT_NE(server->ReadLine().find("\t3 pages saved to scans\t"), std::string::npos);
    impostor->WriteLine("action 1 folder");
    EXPECT_EQ(impostor->ReadLine(), "sent");
    server->WriteLine("action 1 file");
    EXPECT_EQ(server->ReadLine(), "sent");
    const std::vector<std::string> files = ListFolder(session.SaveFolder());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(ReadFifo(Fifo()), session.SaveFolder() + "/" + files[0] + "\n");
}

} // namespace
} // namespace ostrada::e2e
