// The user settings store: "pushscan_settings.dat" in the roaming application-data folder,
// 528 bytes, little-endian, no header:
//   offset 0, 4 bytes   m_bAutoOpenFile  open the saved file after a job
//   offset 4, 4 bytes   m_bOpenFolder    open the folder after a job
//   offset 8, 520 bytes m_szSaveFolder   260 UTF-16LE units, zero-terminated, zero-filled
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrada::intake {

inline constexpr std::size_t kSettingsFileSize = 528;
inline constexpr std::size_t kSettingsFolderUnits = 260;
inline constexpr const char* kSettingsFileName = "pushscan_settings.dat";

// The three settings. The folder is UTF-8 and takes at most 259 UTF-16 units.
struct PushScanSettings {
    int bAutoOpenFile = 0;
    int bOpenFolder = 1;
    std::string szSaveFolder;
    // Not stored: whether the folder was a directory when LoadPushScanSettings read it.
    bool bSaveFolderExists = false;
    // Not stored: whether the values came from the file. Only the settings dialog writes it,
    // so its open-file and open-folder values are choices the user made; without the file
    // they are the defaults, which nobody chose.
    bool bFromFile = false;
};

// The settings file's path: application-data folder + "Setting Path" + "pushscan_settings.dat",
// joined as they are (the installer writes "Setting Folder" and "Setting Path" with a leading
// '/', and "Setting Path" with a trailing one). Creates the "Setting Folder" and "Setting Path"
// folders on the way, ignoring failures. nullopt when there is no application-data folder or
// the path does not fit a 260-unit buffer: the file then counts as absent.
std::optional<std::string> GetSettingsFilePath();

// The default save folder (the user's pictures folder, created if missing); false and an
// empty folder when there is none.
bool GetDefaultSaveFolder(std::string* folder);

// Decodes the file's bytes over `settings`: a field that lies wholly or partly beyond the
// end keeps what it held, the folder is cleared first and reads as the whole units present.
// A folder field without a terminator is cut to its first 259 units (never splitting a
// surrogate pair), as a 260-unit buffer with its terminator holds.
void DecodeSettingsBytes(const std::uint8_t* data, std::size_t size, PushScanSettings& settings);

// Reads the file at `path` over `settings` (see DecodeSettingsBytes). false, leaving
// `settings` unchanged, when the file cannot be opened for reading and writing: a missing,
// read-only (no write permission bit at all, also for the super-user) or unreadable file
// counts as absent.
bool ReadSettingsFile(const std::string& path, PushScanSettings& settings);

// Writes the 528 bytes. false, writing nothing, when the file is read-only, cannot be
// written, or the folder takes more than 259 UTF-16 units. The file is replaced whole, never
// left half-written.
bool SaveSettingsFile(const std::string& path, int bAutoOpenFile, int bOpenFolder,
                      const std::string& folder);

// The settings of a push job: the file's (a field beyond the end of a short file reads as 0,
// the folder as empty), or the defaults (0, 1, the default save folder) when the file cannot
// be opened; with whether the folder is a directory now. Nothing is written back.
PushScanSettings LoadPushScanSettings();

} // namespace ostrada::intake
