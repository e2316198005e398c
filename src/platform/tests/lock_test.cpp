/*
 * Exercises a named mutex that is kept as a lock file in the user's runtime folder. Creating one
 * succeeds even when another holder exists; the flag passed in tells the two situations apart.
 * Each test points the runtime folder at a temporary directory, so real locks of the user are not
 * touched.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "platform/fs.h"

namespace ostrada::platform {
namespace {

TEST(Lock, SecondHolderSeesAlreadyExistsUntilTheFirstIsGone) {
    test::TempDir dir;
    test::EnvGuard run("XDG_RUNTIME_DIR", dir.path());
    // Starts as the opposite of the expected answer, so the check below also proves that Create
    // writes the flag.
    bool exists = true;
    auto first = NamedMutex::Create("Local\\KRV4100_OSTRADA", &exists);
    ASSERT_TRUE(first);
    EXPECT_FALSE(exists);
    EXPECT_EQ(first->LockFilePath(), dir / "KRV4100_OSTRADA.lock");

    // Another open file description conflicts like another process would.
    auto second = NamedMutex::Create("Local\\KRV4100_OSTRADA", &exists);
    ASSERT_TRUE(second);
    EXPECT_TRUE(exists);

    // A separate process sees it too.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child opens the lock itself and reports through its exit code. It leaves with _exit so
    // that its copies of the parent's objects, the temporary folder among them, are not destroyed
    // here.
    if (child == 0) {
        bool childExists = false;
        auto m = NamedMutex::Create("Local\\KRV4100_OSTRADA", &childExists);
        ::_exit(m && childExists ? 0 : 1);
    }
    int status = 0;
    // The child must be gone before the holders are released, since fork gave it descriptors for
    // the same open files.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Both holders go, so the next Create has to turn the flag from true back to false.
    second.reset();
    first.reset();
    auto third = NamedMutex::Create("Local\\KRV4100_OSTRADA", &exists);
    ASSERT_TRUE(third);
    EXPECT_FALSE(exists);
}

// The Local or Global prefix is dropped, then separators, spaces and a leading dot become
// underscores: "../../etc/x" turns into "_._.._etc_x". An empty name falls back to "mutex".
TEST(Lock, NamesStayInsideTheRuntimeFolder) {
    test::TempDir dir;
    test::EnvGuard run("XDG_RUNTIME_DIR", dir.path());
    const std::pair<const char*, const char*> cases[] = {
        {"Local\\KRV4100_OSTRADA", "KRV4100_OSTRADA.lock"},
        {"Global\\Other", "Other.lock"},
        {"Local\\../../etc/x", "_._.._etc_x.lock"},
        {"..", "_..lock"},
        {"", "mutex.lock"},
        {"a b\\c", "a_b_c.lock"},
    };
    for (const auto& [name, file] : cases) {
        bool exists = true;
        auto m = NamedMutex::Create(name, &exists);
        ASSERT_TRUE(m) << name;
        EXPECT_EQ(m->LockFilePath(), dir / file) << name;
        EXPECT_FALSE(exists) << name;
    }
}

TEST(Lock, NoRuntimeFolderNoMutex) {
    test::TempDir dir;
    test::EnvGuard run("XDG_RUNTIME_DIR", std::nullopt);
    test::WriteTextFile(dir / "tmpfile", "x");
    test::EnvGuard tmp("TMP", dir / "tmpfile"); // no private folder can be made below a file
    // A failed Create must clear the flag as well, or the caller would take the failure for
    // another running holder.
    bool exists = true;
    EXPECT_EQ(NamedMutex::Create("Local\\KRV4100_OSTRADA", &exists), nullptr);
    EXPECT_FALSE(exists);
}

} // namespace
} // namespace ostrada::platform
