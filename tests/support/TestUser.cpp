/*
 * Moves work from root to the test user in three ways: by prefixing a command, by changing file
 * ownership, or by switching this process's effective ids. Each checks the effective uid first and
 * does nothing when it is not 0.
 */
#include "TestUser.h"

#include <exception>
#include <ftw.h>
#include <stdexcept>
#include <unistd.h>

namespace ostrada::test {

namespace {

int GiveOne(const char* path, const struct stat*, int, FTW*) {
    // A nonzero result stops the nftw walk, so one failed lchown makes GiveToTestUser return
    // false.
    return ::lchown(path, kTestUid, kTestGid) == 0 ? 0 : 1;
}

} // namespace

bool TestsRunAsRoot() {
    return ::geteuid() == 0;
}

std::vector<std::string> AsTestUser(std::vector<std::string> argv) {
    if (!TestsRunAsRoot())
        return argv;
    std::vector<std::string> dropped = {"setpriv", "--reuid=" + std::to_string(kTestUid),
                                        "--regid=" + std::to_string(kTestGid), "--clear-groups"};
    dropped.insert(dropped.end(), argv.begin(), argv.end());
    return dropped;
}

std::string AsTestUserPrefix() {
    std::string prefix;
    // An empty argv leaves just the setpriv words, or none when not root.
    for (const std::string& word : AsTestUser({}))
        prefix += word + " ";
    return prefix;
}

bool GiveToTestUser(const std::string& path) {
    if (!TestsRunAsRoot())
        return true;
    return ::nftw(path.c_str(), GiveOne, 32, FTW_PHYS) == 0;
}

ActingAsTestUser::ActingAsTestUser() {
    if (!TestsRunAsRoot())
        return;
    // The group first: once the user id is no longer root's, the group cannot change.
    if (::setegid(kTestGid) != 0 || ::seteuid(kTestUid) != 0) {
        ::setegid(0);
        throw std::runtime_error("cannot act as the test user");
    }
    m_switched = true;
}

ActingAsTestUser::~ActingAsTestUser() {
    // The user id returns first, because restoring the group needs root's rights.
    if (m_switched && (::seteuid(0) != 0 || ::setegid(0) != 0))
        std::terminate();
}

} // namespace ostrada::test
