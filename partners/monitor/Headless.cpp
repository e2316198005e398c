/*
 * Prepares a private settings file for a network job and returns the environment entry that points
 * the agent at it. ReceiverEnvironment finds the place from the agent's INI, has the bytes built
 * by EncodeReceiverSettings and writes them; an empty result means the job runs with its usual
 * environment.
 */
#include "Headless.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "Log.h"
#include "devicelock.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace ostrada::monitor {

namespace {

// Two 4-byte flags and 260 two-byte units: 8 + 2 * 260 = 528.
constexpr std::size_t kSettingsBytes = 528;
constexpr std::size_t kFolderUnits = 260;

void PutLe32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

} // namespace

bool EncodeReceiverSettings(const std::string& folder, std::string* bytes) {
    const std::u16string units = platform::Utf8ToUtf16(folder);
    // At 259 units the text ends at byte 526, and the last two bytes stay zero as its terminator;
    // 260 would leave no room. On false, the output is untouched.
    if (units.size() >= kFolderUnits)
        return false;
    bytes->assign(kSettingsBytes, '\0');
    PutLe32(*bytes, 0, 0); // open the saved file: no (no desktop to open it on)
    PutLe32(*bytes, 4, 0); // open the folder: no
    for (std::size_t i = 0; i < units.size(); ++i) {
        (*bytes)[8 + 2 * i] = static_cast<char>(units[i] & 0xFF);
        (*bytes)[8 + 2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return true;
}

std::string AgentIniPath(const std::string& agent) {
    std::string real = agent;
    // If the path cannot be resolved, the name is taken from the path as given.
    if (char resolved[PATH_MAX]; ::realpath(agent.c_str(), resolved))
        real = resolved;
    const std::string name = platform::FileNameOf(real);
    // A 15-character name keeps its first 3; one of 12 or fewer would leave nothing to name the
    // INI by.
    if (name.size() <= 12)
        return {};
    return platform::WindowsDirectory() + "/" + name.substr(0, name.size() - 12) + ".ini";
}

std::vector<std::string> ReceiverEnvironment(const NetworkSettings& settings,
                                             const std::string& agent) {
    if (settings.folder.empty())
        return {};
    const std::string state = devicelock::StateFolder();
    const std::string appData = state + "/receiver";
    // The empty test comes first, or PrivateFolder would be asked for "/receiver" at the root.
    if (state.empty() || !devicelock::PrivateFolder(appData)) {
        Log(LOG_ERR, "no private folder for the network jobs' settings; they save where the "
                     "user's settings say");
        return {};
    }
    // The agent joins the application-data folder and the INI's "Setting Path" as they are
    // (both with their '/').
    const std::string ini = AgentIniPath(agent);
    const std::string settingFolder =
        ini.empty() ? std::string()
                    : platform::GetProfileString(ini, "TWAIN", "Setting Folder", "");
    const std::string settingPath =
        ini.empty() ? std::string() : platform::GetProfileString(ini, "TWAIN", "Setting Path", "");
    platform::CreateFolder(appData + settingFolder);
    platform::CreateFolder(appData + settingPath);
    std::string bytes;
    if (!EncodeReceiverSettings(settings.folder, &bytes)) {
        Log(LOG_ERR, "[network] folder is too long (at most 259 characters)");
        return {};
    }
    const std::string file = appData + settingPath + "pushscan_settings.dat";
    if (!platform::WriteFileAtomically(file, bytes.data(), bytes.size())) {
        Log(LOG_ERR, "cannot write %s", file.c_str());
        return {};
    }
    // Reached only after the write succeeded, so the agent is not sent to a folder whose settings
    // file failed to be written.
    return {"APPDATA=" + appData};
}

} // namespace ostrada::monitor
