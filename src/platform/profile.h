// INI ("private profile") reading with the Windows rules:
// section and key names case-insensitive, first match wins, blanks around names and values
// trimmed, one pair of enclosing quotes (" or ') removed, value cut to the buffer size; the
// integer reader takes an optional sign and the leading digits ("12abc" -> 12, "abc" -> 0).
// Lines starting with ';' are comments. A missing file or key gives the default.
// A section written twice acts as one: the first matching key in file order wins.
// Details and the remaining choices: docs/platform.md.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::platform {

// A parsed INI text (UTF-8; a UTF-8 BOM is skipped). Never fails: malformed lines are ignored,
// and told to a caller that asks for them (a reader with stricter rules of its own, such as the
// simulated scanner's scenario files).
class Profile {
public:
    // A line Parse ignored. Lines count from 1; "\r\n" ends one line.
    struct Issue {
        enum class Kind { UnterminatedSection, NoEquals, EmptyKey };
        Kind kind;
        int line = 0;
        std::string section; // the section the line stands in ("" before the first)
        std::string text;    // the line, trimmed
    };
    static Profile Parse(std::string_view text, std::vector<Issue>* issues = nullptr);
    static std::optional<Profile> Load(const std::string& path);

    bool HasSection(std::string_view section) const;
    // Raw value (trimmed, quotes removed) or nullopt when the key is absent.
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    struct Entry {
        std::string section;
        std::string key;
        std::string value;
        int line = 0; // where it stands in the text
    };
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
    std::vector<std::string> sections_;
};

// GetPrivateProfileString: `bufferUnits` is the buffer size in UTF-16 units including the
// terminator, so the result holds at most bufferUnits - 1 units (cut on a character boundary).
std::string GetProfileString(const std::string& iniPath, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             std::size_t bufferUnits = 260);

// GetPrivateProfileInt.
int GetProfileInt(const std::string& iniPath, std::string_view section, std::string_view key,
                  int defaultValue);

// The integer rule on its own: optional blanks, optional sign, leading decimal digits.
int ParseProfileInt(std::string_view value, int defaultValue);

} // namespace ostrada::platform
