#include "intake/Settings.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/InstallIni.h"
#include "common/PathLimits.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::intake {

namespace {

constexpr std::size_t kFolderOffset = 8;

std::int32_t ReadLe32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteLe32(std::uint8_t* p, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

// The Windows read-only attribute has no owner here; a file that nobody may write counts as
// read-only even for the super-user, whom the permission check would let through.
bool IsReadOnlyFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec || !fs::exists(st))
        return false;
    const auto writeBits =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    return (st.permissions() & writeBits) == fs::perms::none;
}

} // namespace

std::optional<std::string> GetSettingsFilePath() {
    const auto appData = platform::AppDataFolder(true);
    if (!appData) {
        platform::Trace("Error: failed to get AppData foler path.");
        return std::nullopt;
    }
    const std::string iniPath = GetInstallIniPath();
    platform::Trace(iniPath);

    const std::string settingFolder =
        platform::GetProfileString(iniPath, kIniSectionTwain, "Setting Folder", "", 260);
    platform::Trace(settingFolder);
    platform::CreateFolder(*appData + settingFolder);

    const std::string settingPath =
        platform::GetProfileString(iniPath, kIniSectionTwain, "Setting Path", "", 260);
    const std::string folder = *appData + settingPath;
    platform::CreateFolder(folder);

    std::string path = folder + kSettingsFileName;
    // A cut path would name another file; a path that does not fit counts as absent.
    if (platform::Utf16Length(path) > kMaxPathUnits) {
        platform::Trace("Error: settings file path too long.");
        return std::nullopt;
    }
    platform::Trace(path);
    return path;
}

bool GetDefaultSaveFolder(std::string* folder) {
    folder->clear();
    const auto pictures = platform::PicturesFolder(true);
    if (!pictures)
        return false;
    *folder = *pictures;
    return true;
}

void DecodeSettingsBytes(const std::uint8_t* data, std::size_t size, PushScanSettings& settings) {
    if (size >= 4)
        settings.bAutoOpenFile = ReadLe32(data);
    if (size >= 8)
        settings.bOpenFolder = ReadLe32(data + 4);

    settings.szSaveFolder.clear();
    if (size <= kFolderOffset)
        return;
    const std::size_t units =
        std::min((size - kFolderOffset) / 2, kSettingsFolderUnits); // whole units present
    std::u16string folder;
    folder.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint8_t* p = data + kFolderOffset + 2 * i;
        const char16_t unit = static_cast<char16_t>(p[0] | (p[1] << 8));
        if (unit == 0)
            break;
        folder.push_back(unit);
    }
    // No terminator within the field: the last unit gives way to one, as in a 260-unit buffer.
    if (folder.size() > kMaxPathUnits) {
        folder.resize(kMaxPathUnits);
        if (IsHighSurrogate(folder.back()))
            folder.pop_back();
    }
    settings.szSaveFolder = platform::Utf16ToUtf8(folder);
}

bool ReadSettingsFile(const std::string& path, PushScanSettings& settings) {
    if (path.empty() || IsReadOnlyFile(path))
        return false;
    // Opened for reading and writing, as the settings dialog will rewrite it: a file this
    // user cannot write counts as absent. Only a regular file is read, without blocking.
    const auto bytes = platform::ReadRegularFile(path, kSettingsFileSize, true);
    if (!bytes)
        return false;
    DecodeSettingsBytes(bytes->data(), bytes->size(), settings);
    return true;
}

bool SaveSettingsFile(const std::string& path, int bAutoOpenFile, int bOpenFolder,
                      const std::string& folder) {
    if (path.empty() || IsReadOnlyFile(path))
        return false;
    const std::u16string units = platform::Utf8ToUtf16(folder);
    if (units.size() > kMaxPathUnits)
        return false;

    std::uint8_t bytes[kSettingsFileSize] = {};
    WriteLe32(bytes, bAutoOpenFile);
    WriteLe32(bytes + 4, bOpenFolder);
    for (std::size_t i = 0; i < units.size(); ++i) {
        bytes[kFolderOffset + 2 * i] = static_cast<std::uint8_t>(units[i] & 0xFF);
        bytes[kFolderOffset + 2 * i + 1] = static_cast<std::uint8_t>(units[i] >> 8);
    }
    // An existing file this user cannot write is left alone, like a failed open.
    if (platform::FileExists(path)) {
        std::fstream probe(path, std::ios::in | std::ios::out | std::ios::binary);
        if (!probe.is_open())
            return false;
    }
    return platform::WriteFileAtomically(path, bytes, sizeof bytes);
}

PushScanSettings LoadPushScanSettings() {
    const auto path = GetSettingsFilePath();
    PushScanSettings settings;
    settings.bAutoOpenFile = 0;
    settings.bOpenFolder = 0;
    if (!path || !ReadSettingsFile(*path, settings)) {
        settings.bAutoOpenFile = 0;
        settings.bOpenFolder = 1;
        GetDefaultSaveFolder(&settings.szSaveFolder);
    } else {
        settings.bFromFile = true;
    }
    settings.bSaveFolderExists = platform::DirectoryExists(settings.szSaveFolder);
    return settings;
}

} // namespace ostrada::intake
