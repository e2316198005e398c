#include "platform/profile.h"

#include <cstdint>

#include "platform/fs.h"
#include "platform/text.h"

namespace ostrada::platform {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// One pair of enclosing quotes, both the same kind, is removed.
std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// A file written by a Windows editor may be UTF-16LE with its byte-order mark.
std::string DecodeText(std::string_view text) {
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
        static_cast<unsigned char>(text[1]) == 0xFE) {
        std::u16string units;
        units.reserve(text.size() / 2);
        for (std::size_t i = 2; i + 1 < text.size(); i += 2)
            units += static_cast<char16_t>(static_cast<unsigned char>(text[i]) |
                                           (static_cast<unsigned char>(text[i + 1]) << 8));
        return Utf16ToUtf8(units);
    }
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    return std::string(text);
}

} // namespace

Profile Profile::Parse(std::string_view input, std::vector<Issue>* issues) {
    Profile profile;
    const std::string text = DecodeText(input);
    std::string_view rest(text);
    bool inSection = false;
    std::string section;
    int number = 0;
    const auto ignored = [&](Issue::Kind kind, std::string_view line) {
        if (issues)
            issues->push_back(Issue{kind, number, inSection ? section : "", std::string(line)});
    };
    while (!rest.empty()) {
        ++number;
        // "\n", "\r\n" and a lone "\r" all end a line.
        std::size_t end = rest.find_first_of("\r\n");
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && rest[end] == '\r' && end + 1 < rest.size() &&
            rest[end + 1] == '\n')
            ++end;
        rest = (end == std::string_view::npos) ? std::string_view() : rest.substr(end + 1);
        line = Trim(line);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            if (close == std::string_view::npos) {
                ignored(Issue::Kind::UnterminatedSection, line); // no section header
                continue;
            }
            section = std::string(Trim(line.substr(1, close - 1)));
            inSection = true;
            profile.sections_.push_back(section);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            ignored(Issue::Kind::NoEquals, line);
            continue;
        }
        const std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) {
            ignored(Issue::Kind::EmptyKey, line);
            continue;
        }
        if (!inSection)
            continue;
        const std::string_view value = Unquote(Trim(line.substr(eq + 1)));
        profile.entries_.push_back(Entry{section, std::string(key), std::string(value), number});
    }
    return profile;
}

std::optional<Profile> Profile::Load(const std::string& path) {
    const auto bytes = ReadWholeFile(path);
    if (!bytes)
        return std::nullopt;
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

bool Profile::HasSection(std::string_view section) const {
    section = Trim(section);
    for (const auto& s : sections_)
        if (EqualsIgnoreAsciiCase(s, section))
            return true;
    return false;
}

std::optional<std::string> Profile::Find(std::string_view section, std::string_view key) const {
    section = Trim(section);
    key = Trim(key);
    // File order across every block of that section: a section written twice acts as one.
    for (const auto& e : entries_)
        if (EqualsIgnoreAsciiCase(e.section, section) && EqualsIgnoreAsciiCase(e.key, key))
            return e.value;
    return std::nullopt;
}

std::string GetProfileString(const std::string& iniPath, std::string_view section,
                             std::string_view key, std::string_view defaultValue,
                             std::size_t bufferUnits) {
    if (bufferUnits == 0)
        return std::string();
    std::optional<std::string> value;
    if (auto profile = Profile::Load(iniPath))
        value = profile->Find(section, key);
    if (!value) {
        // The default loses its trailing blanks, as the Windows call does.
        while (!defaultValue.empty() && IsBlank(defaultValue.back()))
            defaultValue.remove_suffix(1);
        value = std::string(defaultValue);
    }
    return TruncateToUtf16Units(*value, bufferUnits - 1);
}

int GetProfileInt(const std::string& iniPath, std::string_view section, std::string_view key,
                  int defaultValue) {
    const auto profile = Profile::Load(iniPath);
    if (!profile)
        return defaultValue;
    const auto value = profile->Find(section, key);
    if (!value || value->empty())
        return defaultValue;
    return ParseProfileInt(*value, defaultValue);
}

int ParseProfileInt(std::string_view value, int defaultValue) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    if (i == value.size())
        return defaultValue; // nothing at all: the key counts as empty
    bool negative = false;
    if (value[i] == '+' || value[i] == '-')
        negative = value[i++] == '-';
    // Unsigned 32-bit arithmetic: a number beyond the range wraps around, as the Windows
    // conversion does, and never overflows a signed type.
    std::uint32_t result = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        result = result * 10u + static_cast<std::uint32_t>(value[i] - '0');
    if (negative)
        result = 0u - result;
    return static_cast<int>(result);
}

} // namespace ostrada::platform
