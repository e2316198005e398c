// Whether the monitor's login session is the one in front of the user: several users may be
// logged in on one seat (fast user switching), each with a monitor polling the same scanner,
// and only the active session's monitor may act on a press (else the pages of whoever stands at
// the scanner are saved in another user's session).
//
// The state is logind's own record: the file /run/systemd/sessions/<id> ("ACTIVE=1" or
// "ACTIVE=0"), the same one that sd_session_is_active() of libsystemd reads. The session is
// $XDG_SESSION_ID (pam_systemd sets it for every process of a session), else the
// "session-<id>.scope" of the monitor's control group. Without logind there is no such record:
// the state is Unknown and the monitor acts as it always did.
#pragma once

#include <string>

namespace ostrada::monitor {

inline constexpr const char* kLogindSessions = "/run/systemd/sessions";

// The folder of logind's records: $OSTRADA_LOGIND_SESSIONS when set (tests give their own
// records), else kLogindSessions. The variable gives a user nothing: it only tells the user's own
// monitor whether to act, which the user can stop anyway.
std::string LogindSessionsFolder();

enum class SessionState { Active, Inactive, Unknown };

// The monitor's session id ("" when none can be told). Only letters and digits count: an id is
// joined to the sessions folder.
std::string OwnSessionId();

// logind's record of session `id` in `sessionsFolder`.
SessionState ReadSessionState(const std::string& sessionsFolder, const std::string& id);

} // namespace ostrada::monitor
