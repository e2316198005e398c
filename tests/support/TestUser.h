// The unprivileged user that tests run programs as when the tests themselves run as root (CI
// does). The push monitor refuses to run as root and the agent starts none as root, so a test
// that runs either drops it to this user: uid and gid 65534 (nobody, nogroup), with no
// supplementary groups, through util-linux's setpriv. Nothing needs the user's passwd entry:
// every test sets HOME and the folders it uses itself, and gives them to the user.
// Run as anyone else, the tests run these programs as themselves, unchanged.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ostrada::test {

inline constexpr uid_t kTestUid = 65534;
inline constexpr gid_t kTestGid = 65534;

bool TestsRunAsRoot();

// `argv` started as the test user when the tests run as root ("setpriv" and its options in
// front; found on PATH), `argv` itself otherwise.
std::vector<std::string> AsTestUser(std::vector<std::string> argv);
// The same for a shell command line: the words to put in front of it ("" when not root).
std::string AsTestUserPrefix();

// Gives `path` and everything below it to the test user when the tests run as root (links
// themselves, never what they lead to); true when done (or nothing to do).
bool GiveToTestUser(const std::string& path);

// While it lives, this process acts as the test user on files when it runs as root (its
// effective ids are the user's): what it creates is the user's, and the checks that a folder
// is the process's own see the user's folders as its own. Its children are started as root.
class ActingAsTestUser {
public:
    ActingAsTestUser();
    ~ActingAsTestUser();
    ActingAsTestUser(const ActingAsTestUser&) = delete;
    ActingAsTestUser& operator=(const ActingAsTestUser&) = delete;

private:
    bool m_switched = false;
};

} // namespace ostrada::test
