// HKEY_LOCAL_MACHINE as the INI-format file "hklm.ini" in the Windows directory: a section named
// by the key path (backslash-separated, case-insensitive) holds that key's values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrada::platform {

class RegistryKey {
public:
    // Opens the key for reading; nullopt when hklm.ini has no section of that name.
    static std::optional<RegistryKey> OpenLocalMachine(std::string_view keyPath);

    // Reads a string value into a buffer of `bufferBytes` bytes (terminator included);
    // nullopt when the value is absent or does not fit.
    std::optional<std::string> ReadString(std::string_view valueName,
                                          std::size_t bufferBytes) const;

private:
    std::string iniPath_;
    std::string section_;
};

} // namespace ostrada::platform
