/*
 * Builds file paths from the executable's own location: the installation INI's path comes from its
 * name, and the partner files' paths from its folder. A Family partner path also needs the INI,
 * because its file prefix is read from there. Failures come back as empty strings.
 */
#include "common/InstallIni.h"

#include "common/PathLimits.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"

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
    // The cut counts UTF-16 units, so a character outside the basic plane counts as two.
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

bool IsPlainFileName(std::string_view value) {
    // An embedded NUL is refused because a C file call would stop reading the name there.
    return !value.empty() && value != "." && value != ".." &&
           value.find('/') == std::string_view::npos && value.find('\0') == std::string_view::npos;
}

std::string GetFilePrefix(const std::string& iniPath) {
    std::string prefix =
        platform::GetProfileString(iniPath, kIniSectionTwain, kIniKeyFilePrefix, "", 260);
    // An empty prefix skips the check, which would reject it, and so leaves no trace line.
    if (!prefix.empty() && !IsPlainFileName(prefix)) {
        platform::TraceF("the INI's \"%s\" is not a plain file name; no prefix is used",
                         kIniKeyFilePrefix);
        prefix.clear();
    }
    return prefix;
}

std::string GetPartnerPath(std::string_view windowsName, PartnerKind kind) {
    const std::string folder = GetExecutableFolder();
    if (folder.empty())
        return {};
    // Shared files skip the INI altogether, so their path does not depend on its prefix.
    const std::string prefix =
        kind == PartnerKind::Family ? GetFilePrefix(GetInstallIniPath()) : std::string();
    return platform::MapPartnerFileName(folder + prefix + std::string(windowsName));
}

} // namespace ostrada
