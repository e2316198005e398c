#include "platform/registry.h"

#include "platform/paths.h"
#include "platform/profile.h"

namespace ostrada::platform {

namespace {

std::string HklmPath() {
    return WindowsDirectory() + "/hklm.ini";
}

} // namespace

std::optional<RegistryKey> RegistryKey::OpenLocalMachine(std::string_view keyPath) {
    const std::string iniPath = HklmPath();
    const auto profile = Profile::Load(iniPath);
    if (!profile || !profile->HasSection(keyPath))
        return std::nullopt;
    RegistryKey key;
    key.iniPath_ = iniPath;
    key.section_ = std::string(keyPath);
    return key;
}

std::optional<std::string> RegistryKey::ReadString(std::string_view valueName,
                                                   std::size_t bufferBytes) const {
    // Read when asked, like the registry: the file may change while the key is open.
    const auto profile = Profile::Load(iniPath_);
    if (!profile)
        return std::nullopt;
    // The key's unnamed (default) value is written "@", as in .reg files.
    auto value = profile->Find(section_, valueName.empty() ? std::string_view("@") : valueName);
    if (!value || value->size() + 1 > bufferBytes)
        return std::nullopt;
    return value;
}

} // namespace ostrada::platform
