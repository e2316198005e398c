#include "app/Companions.h"

#include "app/InstallConfig.h"
#include "common/InstallIni.h"
#include "common/PathLimits.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::app {

namespace {

void CallRegistrationEntry(const char* exportName) {
    std::string path;
    GetApRegPath(&path);
    if (path.empty())
        return;
    const auto library = platform::Module::Load(path);
    if (!library)
        return;
    using EntryFn = int (*)();
    if (const auto entry = library->Function<EntryFn>(exportName))
        entry();
}

} // namespace

int GetTidewatchPath(const std::string& iniPath, std::string* path) {
    platform::Trace("GetTidewatchPath===>Enter");
    platform::Trace(iniPath);
    path->clear();
    const std::string windowsDir = platform::WindowsDirectory();
    const std::string prefix = ::ostrada::GetFilePrefix(iniPath);

    std::string subFolder = prefix;
    for (int counter = 1;; ++counter) {
        const std::string candidate = platform::MapPartnerFileName(
            windowsDir + "/twain_32/Zendrova/" + subFolder + "/" + prefix + "Tidewatch.exe");
        platform::Trace(candidate);
        if (platform::Utf16Length(candidate) <= kMaxPathUnits && platform::FileExists(candidate)) {
            *path = candidate;
            platform::Trace(*path);
            return 1;
        }
        const std::string key = "Push" + std::to_string(counter);
        subFolder = platform::GetProfileString(iniPath, "PushScan", key, "", 260);
        if (subFolder.empty())
            return 0;
        // A folder below the monitors' folder, never a way out of it.
        if (!::ostrada::IsPlainFileName(subFolder)) {
            platform::TraceF("the INI's \"%s\" is not a plain folder name: skipped", key.c_str());
            subFolder = prefix;
        }
    }
}

void GetApRegPath(std::string* path) {
    path->clear();
    // Without the executable's folder a bare name would make the loader search its own
    // paths; only the library beside the agent is ever loaded.
    std::string full = ::ostrada::GetPartnerPath("ApReg.dll");
    if (full.empty())
        return;
    // A path that does not fit the buffer loads nothing.
    if (platform::Utf16Length(full) > kMaxPathUnits)
        return;
    *path = std::move(full);
}

void ApRegInstall() {
    CallRegistrationEntry("DllRegisterServer");
}

void ApRegUninstall() {
    CallRegistrationEntry("DllUnregisterServer");
}

} // namespace ostrada::app
