/*
 * Finds out which login session the process belongs to and whether logind's record calls it
 * active. The id comes from the environment or the control group, and it then names the record
 * file to read. Whatever cannot be told ends as an empty id or as Unknown, not as an error.
 */
#include "ActiveSession.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrada::monitor {

namespace {

// Shutting out '/' and '.' keeps the id from leading out of the sessions folder when it is joined
// to it.
bool PlainId(const std::string& id) {
    if (id.empty() || id.size() > 64)
        return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

} // namespace

std::string OwnSessionId() {
    if (const char* id = std::getenv("XDG_SESSION_ID"); id && PlainId(id))
        return id;
    // "0::/user.slice/user-1000.slice/session-3.scope/..." (and per controller in cgroup v1).
    std::ifstream cgroup("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroup, line)) {
        const std::size_t at = line.find("/session-");
        if (at == std::string::npos)
            continue;
        // 9 is the length of "/session-", so "/session-3.scope" yields "3".
        const std::size_t start = at + 9;
        const std::size_t end = line.find(".scope", start);
        if (end == std::string::npos)
            continue;
        const std::string id = line.substr(start, end - start);
        if (PlainId(id))
            return id;
    }
    return {};
}

SessionState ReadSessionState(const std::string& sessionsFolder, const std::string& id) {
    if (!PlainId(id))
        return SessionState::Unknown;
    std::ifstream record(sessionsFolder + "/" + id);
    if (!record)
        return SessionState::Unknown;
    std::string line;
    while (std::getline(record, line)) {
        // The whole line must match, and the first match decides.
        if (line == "ACTIVE=1")
            return SessionState::Active;
        if (line == "ACTIVE=0")
            return SessionState::Inactive;
    }
    return SessionState::Unknown;
}

std::string LogindSessionsFolder() {
    const char* folder = std::getenv("OSTRADA_LOGIND_SESSIONS");
    return folder && *folder ? folder : kLogindSessions;
}

} // namespace ostrada::monitor
