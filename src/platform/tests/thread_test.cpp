// Threads, events, the trace channel from many threads and the reaping of started programs.
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sstream>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace ostrada::platform {
namespace {

// Reads the attributes of the running thread, so it must be called on the thread being measured. A
// result of 0 means they could not be read and fails the size check in the test, where the
// smallest request is 1.
std::size_t OwnStackSize() {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) != 0)
        return 0;
    std::size_t size = 0;
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_destroy(&attr);
    return size;
}

// Touches `bytes` of stack, so a stack smaller than asked for would fault.
__attribute__((noinline)) int UseStack(std::size_t bytes) {
    // This memory lives in the function's own frame until it returns, which is why the function
    // must not be inlined.
    char* block = static_cast<char*>(__builtin_alloca(bytes));
    std::memset(block, 1, bytes);
    // Both bytes were set to 1, so the caller expects 2. Its variable stays 0 if the body never
    // got this far.
    return block[bytes / 2] + block[bytes - 1];
}

TEST(Thread, StackSizeIsAtLeastTheRequest) {
    // The second size is one byte past a page boundary, so it also exercises rounding; the last is
    // far below what a thread can run on.
    const std::size_t sizes[] = {2u << 20, (16u << 20) + 1, 1}; // 16 MiB is above the default
    for (std::size_t requested : sizes) {
        std::size_t seen = 0;
        int used = 0;
        auto t = Thread::Start(requested, [&] {
            seen = OwnStackSize();
            // The block stays 256 KiB below the request to leave room for the other frames. The
            // 1-byte request is left out because the subtraction would wrap around to a huge size.
            if (requested >= (2u << 20))
                used = UseStack(requested - (256u << 10));
        });
        ASSERT_TRUE(t) << requested;
        // The body writes seen and used without a lock; joining first is what makes reading them
        // here well defined.
        t->Join();
        EXPECT_GE(seen, requested) << requested;
        if (requested >= (2u << 20)) {
            EXPECT_EQ(used, 2);
        }
    }
}

TEST(Thread, IdJoinAndExceptions) {
    std::atomic<std::uint32_t> inside{0};
    auto t = Thread::Start(0, [&] { inside = CurrentThreadId(); });
    ASSERT_TRUE(t);
    t->Join();
    t->Join(); // twice is fine
    EXPECT_TRUE(t->Joined());
    EXPECT_EQ(t->Id(), inside.load());
    EXPECT_NE(t->Id(), CurrentThreadId());

    // The capture must exist before the thread starts, or the trace line about the exception could
    // be missed.
    test::TraceCapture trace;
    auto thrower = Thread::Start(64 << 10, [] { throw std::runtime_error("driver gone"); });
    ASSERT_TRUE(thrower);
    thrower->Join();
    EXPECT_TRUE(trace.Contains("driver gone")) << trace.Joined();
    EXPECT_EQ(Thread::Start(0, nullptr), nullptr);
}

TEST(Thread, EventWakesWaitersAndStaysSetUntilReset) {
    Event event;
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.WaitFor(std::chrono::milliseconds(1)));
    std::atomic<int> woke{0};
    auto a = Thread::Start(0, [&] {
        event.Wait();
        ++woke;
    });
    auto b = Thread::Start(0, [&] {
        // An hour is far longer than the test takes, so a true result comes from Set and not from
        // luck with the timeout.
        if (event.WaitFor(std::chrono::hours(1)))
            ++woke;
    });
    // Set may run before either thread has begun to wait. The flag stays set, so a late waiter
    // returns at once and no sleep is needed here.
    event.Set();
    a->Join();
    b->Join();
    EXPECT_EQ(woke.load(), 2);
    EXPECT_TRUE(event.IsSet());
    event.Wait(); // manual reset: still set
    event.Reset();
    EXPECT_FALSE(event.IsSet());
}

TEST(Thread, TraceLinesFromManyThreadsStayWhole) {
    test::TempDir dir;
    const std::string file = dir / "trace.log";
    test::EnvGuard trace("OSTRADA_TRACE", file);
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.push_back(Thread::Start(0, [i] {
            // Letter and length differ per thread, from 100 characters for thread 0 to 359 for
            // thread 7, so a line mixed from two threads cannot match its expected text.
            const std::string payload(100 + i * 37, static_cast<char>('a' + i));
            for (int n = 0; n < kLines; ++n)
                TraceF("thread %d line %d %s\n", i, n, payload.c_str());
        }));
    }
    for (auto& t : threads)
        t->Join();
    std::istringstream in(test::ReadTextFile(file));
    std::string line;
    // Lines of different threads may interleave in any order, so they are counted per thread
    // instead of being compared in sequence.
    std::vector<int> counts(kThreads, 0);
    int total = 0;
    while (std::getline(in, line)) {
        int i = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &i, &n), 2) << line;
        // The number comes from the file and is used as an index below, so its range is checked
        // first.
        ASSERT_TRUE(i >= 0 && i < kThreads);
        const std::string payload(100 + i * 37, static_cast<char>('a' + i));
        EXPECT_EQ(line,
                  "thread " + std::to_string(i) + " line " + std::to_string(n) + " " + payload);
        ++counts[i];
        ++total;
    }
    EXPECT_EQ(total, kThreads * kLines);
    for (int c : counts)
        EXPECT_EQ(c, kLines);
}

// Children of this process that have ended but were not waited for.
int ZombieChildren() {
    int zombies = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        // A process can vanish between the directory read and this open; the content is then
        // empty, no bracket is found and the entry is skipped.
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string content((std::istreambuf_iterator<char>(stat)),
                            std::istreambuf_iterator<char>());
        // The command name stands in parentheses and may itself contain spaces or brackets, so
        // parsing starts after the last one. For "42 (a) b) Z 7" the rest is " Z 7", giving state
        // Z and parent 7.
        const auto close = content.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(content.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == ::getpid() && state == 'Z')
            ++zombies;
    }
    ::closedir(proc);
    return zombies;
}

TEST(Thread, StartHiddenDetachesAndReapsTheChild) {
    test::TempDir dir;
    const std::string marker = dir / "started";
    // The child records its standard streams and whether it leads its own session.
    const std::string script =
        "s=\"$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2; cut -d' ' -f6 /proc/$$/stat)\"; "
        "printf '%s\\n%s\\n' \"$s\" $$ > \"$0.part\" && mv \"$0.part\" \"$0\"";
    // With sh -c, the argument after the script becomes $0, so the script writes to the marker
    // path. It fills a .part file and renames it, so the loop below cannot read a half-written
    // marker.
    ASSERT_TRUE(StartHidden("/bin/sh", {"-c", script, marker}));
    for (int i = 0; i < 1000 && !test::ReadTextFile(marker).size(); ++i)
        SleepMs(10);
    std::istringstream in(test::ReadTextFile(marker));
    // The script writes one value per line in this order: the three stream targets, the session id
    // and the shell's own pid.
    std::string in0, out1, err2, sid, pid;
    in >> in0 >> out1 >> err2 >> sid >> pid;
    EXPECT_EQ(in0, "/dev/null");
    EXPECT_EQ(out1, "/dev/null");
    EXPECT_EQ(err2, "/dev/null");
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(sid, pid); // its own session
    int zombies = -1;
    // The child may still be running or unreaped when the marker appears, so the count is polled
    // for up to about 10 seconds, and the last count is kept for the check.
    for (int i = 0; i < 1000 && (zombies = ZombieChildren()) != 0; ++i)
        SleepMs(10);
    EXPECT_EQ(zombies, 0);
}

} // namespace
} // namespace ostrada::platform
