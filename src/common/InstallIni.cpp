#include "common/InstallIni.h"

#include "common/PathLimits.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace ostrada {

std::string GetInstallIniPath() {
    const std::string windowsDir = platform::WindowsDirectory();
    const auto exe = platform::ExecutablePath();
    if (!exe)
        return {};
    const auto slash = exe->rfind('/');
    if (slash == std::string::npos)
        return {};

    // The name less its last 12 characters; a name of 12 characters or fewer leaves nothing.
    std::u16string name = platform::Utf8ToUtf16(std::string_view(*exe).substr(slash + 1));
    name.resize(name.size() > 12 ? name.size() - 12 : 0);
    std::string path = windowsDir + "/" + platform::Utf16ToUtf8(name) + ".ini";
    if (platform::Utf16Length(path) > kMaxPathUnits)
        return {};
    return path;
}

std::string GetExecutableFolder() {
    const auto exe = platform::ExecutablePath();
    if (!exe)
        return {};
    const auto slash = exe->rfind('/');
    if (slash == std::string::npos)
        return {};
    return exe->substr(0, slash + 1);
}

std::string GetFilePrefix(const std::string& iniPath) {
    return platform::GetProfileString(iniPath, kIniSectionTwain, kIniKeyFilePrefix, "", 260);
}

std::string GetPartnerPath(std::string_view windowsName, PartnerKind kind) {
    const std::string folder = GetExecutableFolder();
    if (folder.empty())
        return {};
    const std::string prefix =
        kind == PartnerKind::Family ? GetFilePrefix(GetInstallIniPath()) : std::string();
    return platform::MapPartnerFileName(folder + prefix + std::string(windowsName));
}

} // namespace ostrada
