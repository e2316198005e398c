// Well-known folders and names, Linux realisations of the Windows notions the agent uses.
//
// Folder results never end with '/' unless stated; joining is the caller's business.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrada::platform {

// The Windows directory: $WINDIR when set and not empty, else "/etc".
std::string WindowsDirectory();

// Full path of the running executable (/proc/self/exe). Tests may override it.
std::optional<std::string> ExecutablePath();
void SetExecutablePathForTesting(std::optional<std::string> path);

// Roaming application data: $APPDATA, else $XDG_CONFIG_HOME, else ~/.config; created when
// `create` is set and it is missing. nullopt when no folder can be named (no HOME) or it
// cannot be created.
std::optional<std::string> AppDataFolder(bool create);

// XDG user folders (XDG_PICTURES_DIR / XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs,
// "$HOME/..." expanded), else ~/Pictures and ~/Documents; created when `create` is set.
std::optional<std::string> PicturesFolder(bool create);
std::optional<std::string> DocumentsFolder(bool create);

// The private temporary folder: ($TMP, else $TEMP, else $TMPDIR, else /tmp) + "/ostrada-<uid>",
// created with mode 0700. Refused (nullopt, with a trace line) when it is not a directory
// owned by the user, or is writable by group or others. Returned WITH a trailing '/'.
// While a push job has its own folder open (platform::JobFolder), that folder (with '/').
std::optional<std::string> PrivateTempFolder();
// The private temporary folder itself, whether or not a job folder is open: the place of the
// job folders, crash dumps and the still-image store.
std::optional<std::string> PrivateTempRoot();
// The private-folder rule: `folder` is created with mode 0700 when missing, and must then be a
// directory of its own (never a link), owned by the user and writable by nobody else. `problem`
// is empty when it is such a folder; else why not, and `notCreated` tells whether it could not
// be made at all.
struct PrivateFolderCheck {
    std::string problem;
    bool notCreated = false;
    explicit operator bool() const { return problem.empty(); }
};
PrivateFolderCheck MakePrivateFolder(const std::string& folder);
// Set by platform::JobFolder: the folder PrivateTempFolder() names ("" for the root again).
void SetJobTempFolder(const std::string& folder);

// Partner file names: ".dll" -> ".so", ".exe" -> no extension, ".chm" -> ".html"
// (case-insensitive suffix); any other name is returned unchanged.
std::string MapPartnerFileName(std::string_view windowsName);

// Runtime folder for locks: $XDG_RUNTIME_DIR when set and a directory, else the private
// temporary folder (without trailing '/').
std::optional<std::string> RuntimeFolder();
// <runtime folder>/ostrada under the private-folder rule: the home of the device locks and of
// the push monitor's lock and state. "" when no such folder can be had.
std::string RuntimeStateFolder();

// The user's session runtime folder, as the push monitor takes it: $XDG_RUNTIME_DIR when it is
// an absolute path to a folder, else /run/user/<uid> when it is a folder of this user that no
// one else may enter; "" when there is none (never a temporary folder: what lies there must go
// when the session does).
std::string SessionRuntimeFolder();

} // namespace ostrada::platform
