// The save folder of network jobs when the configuration names one ([network] folder): the
// receiver without a desktop (the system service) saves into a document-management system's
// consume folder, say. The agent reads its save folder from the user's settings file
// (pushscan_settings.dat under the application-data folder, docs/startup.md); for these jobs
// the monitor writes such a file into a private folder of its own (<runtime>/ostrada/receiver)
// and starts the agent with APPDATA naming that folder. The user's own settings file, and
// every job started by a button, are left as they are.
#pragma once

#include <string>
#include <vector>

#include "NetConfig.h"

namespace ostrada::monitor {

// The environment to put in for a network job ("APPDATA=..."), or nothing when no folder is
// configured. The settings file is written afresh at each call (nothing opened after a job,
// the configured folder); failures are logged and give nothing (the job then saves where the
// user's settings say).
std::vector<std::string> ReceiverEnvironment(const NetworkSettings& settings,
                                             const std::string& agent);

// The 528 bytes of a settings file: open the file no, open the folder no, `folder` (at most
// 259 UTF-16 units; false when longer).
bool EncodeReceiverSettings(const std::string& folder, std::string* bytes);

// The installation INI the agent reads (<Windows directory>/<agent's file name less its last
// 12 characters>.ini, the agent's links followed); empty when the name is too short.
std::string AgentIniPath(const std::string& agent);

} // namespace ostrada::monitor
