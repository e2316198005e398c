/*
 * Holds buttons.ini as a list of lines and edits it without disturbing the rest. Parse splits the
 * text and Retag derives each line's section and key from it; the lookups use these tags, while
 * Text joins only the stored text and line ends. Set either rewrites one line in place or inserts
 * lines, and after an insertion the tags have to be derived again. Where several lines could
 * match, the first one counts for reading and writing alike.
 */
#include "common/ButtonsIni.h"

#include "platform/text.h"
#include <algorithm>
#include <cctype>
#include <iterator>

namespace ostrada {

namespace {

// The size check keeps a single "[" from matching as both the first and the last character.
bool IsHeader(const std::string& trimmed) {
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

bool IsComment(const std::string& trimmed) {
    return trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';';
}

// What starts a comment behind a value.
constexpr const char* kCommentMarks[] = {" #", " ;", "\t#", "\t;"};

// The value of a key line, without a comment behind it.
std::string ValueOf(const std::string& trimmed) {
    // Only the first '=' separates key and value, so "a = b=c" has the value "b=c".
    std::string value = platform::TrimBlanks(trimmed.substr(trimmed.find('=') + 1));
    // Each mark cuts what the previous one left, so the earliest comment wins whatever the order
    // of the marks: "300 ;a #b" becomes "300 ;a" and then "300".
    for (const char* mark : kCommentMarks) {
        const std::size_t at = value.find(mark);
        if (at != std::string::npos)
            value = platform::TrimBlanks(value.substr(0, at));
    }
    return value;
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

// Whether a value would read back shorter: it holds what starts a comment.
bool HasCommentMark(const std::string& value) {
    return std::any_of(std::begin(kCommentMarks), std::end(kCommentMarks),
                       [&](const char* mark) { return value.find(mark) != std::string::npos; });
}

} // namespace

bool IsMonitorSection(const std::string& section) {
    const std::string lower = platform::AsciiLower(section);
    return lower == "monitor" || lower == "network" || lower == "*" || lower == "wsd:*";
}

ButtonsIni ButtonsIni::Parse(const std::string& text) {
    ButtonsIni ini;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        Line line;
        if (nl == std::string::npos) {
            line.text = text.substr(at);
            at = text.size();
        } else {
            line.text = text.substr(at, nl - at);
            line.ending = "\n";
            at = nl + 1;
        }
        // A carriage return belongs to the line end only when a line feed follows. A lone one at
        // the end of the text stays in the line, so that Text() gives it back.
        if (!line.text.empty() && line.text.back() == '\r' && !line.ending.empty()) {
            line.text.pop_back();
            line.ending = "\r\n";
        }
        ini.m_lines.push_back(std::move(line));
    }
    ini.Retag();
    return ini;
}

// Rebuilds the tags of all lines from their text, carrying the current section downwards; lines
// above the first header get "". Old tags are cleared first, so it can be run again after any
// insertion.
void ButtonsIni::Retag() {
    std::string section;
    for (Line& line : m_lines) {
        const std::string t = platform::TrimBlanks(line.text);
        line.header = false;
        line.key.clear();
        line.written.clear();
        // Comments are sorted out first so that "# a = b" yields no key, and headers before keys
        // so that "[a=b]" is a section.
        if (IsComment(t)) {
        } else if (IsHeader(t)) {
            section = platform::TrimBlanks(t.substr(1, t.size() - 2));
            line.header = true;
        } else if (const std::size_t eq = t.find('='); eq != std::string::npos) {
            line.written = platform::TrimBlanks(t.substr(0, eq));
            line.key = platform::AsciiLower(line.written);
        }
        line.section = section;
    }
}

std::string ButtonsIni::Text() const {
    std::string text;
    for (const Line& line : m_lines)
        text += line.text + line.ending;
    return text;
}

bool ButtonsIni::SameSection(const std::string& written, const std::string& asked) const {
    if (written == asked)
        return true;
    // The monitor's own sections are named in any case; device names exactly.
    return IsMonitorSection(asked) && platform::EqualsIgnoreAsciiCase(written, asked);
}

// Two passes, since a looser match further up must not win over an exact one: asked for "monitor",
// a file with [Monitor] and then [monitor] gives the second. For device names the second pass
// finds nothing new.
int ButtonsIni::FindSection(const std::string& section) const {
    // An exact name first, as the monitor looks it up.
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].header && m_lines[i].section == section)
            return static_cast<int>(i);
    for (std::size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].header && SameSection(m_lines[i].section, section))
            return static_cast<int>(i);
    return -1;
}

std::optional<std::string> ButtonsIni::Get(const std::string& section,
                                           const std::string& key) const {
    const int header = FindSection(section);
    const std::string wanted = platform::AsciiLower(key);
    // Keys before the first header belong to the section "" (which has no header line).
    const std::string& name = header >= 0 ? m_lines[header].section : section;
    if (header < 0 && !section.empty())
        return std::nullopt;
    for (const Line& line : m_lines)
        if (!line.key.empty() && line.section == name && line.key == wanted)
            return ValueOf(platform::TrimBlanks(line.text));
    return std::nullopt;
}

std::vector<std::string> ButtonsIni::Sections() const {
    std::vector<std::string> names;
    // Names are compared exactly, so [Monitor] and [monitor] are listed separately.
    for (const Line& line : m_lines)
        if (line.header && std::find(names.begin(), names.end(), line.section) == names.end())
            names.push_back(line.section);
    return names;
}

std::vector<std::pair<std::string, std::string>>
ButtonsIni::Keys(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> keys;
    const int header = FindSection(section);
    if (header < 0)
        return keys;
    const std::string& name = m_lines[header].section;
    for (const Line& line : m_lines) {
        if (line.key.empty() || line.section != name)
            continue;
        // line.key is already in lower case, but the collected names keep their spelling and must
        // be lowered for the comparison.
        const bool seen = std::any_of(keys.begin(), keys.end(), [&](const auto& k) {
            return platform::AsciiLower(k.first) == line.key;
        });
        if (!seen)
            keys.emplace_back(line.written, ValueOf(platform::TrimBlanks(line.text)));
    }
    return keys;
}

// The tags stay empty until the caller runs Retag, so a new line is not found by lookups before
// that.
ButtonsIni::Line ButtonsIni::NewLine(std::string text) {
    Line line;
    line.text = std::move(text);
    line.ending = "\n";
    return line;
}

// Changes the value in place, adds the key to an existing section, or appends a new section, in
// that order of preference. The checks come before any change, so a refusal leaves the document
// untouched.
bool ButtonsIni::Set(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& comment) {
    const std::string k = platform::TrimBlanks(key), v = platform::TrimBlanks(value),
                      s = platform::TrimBlanks(section);
    // The empty checks must stay in front: k[0] is read further on in the same condition.
    if (s.empty() || k.empty() || HasLineBreak(s + k + v + comment) ||
        s.find(']') != std::string::npos || k.find('=') != std::string::npos || k[0] == '[' ||
        k[0] == '#' || k[0] == ';' || HasCommentMark(v))
        return false;
    const std::string tail = comment.empty() ? std::string() : "  ; " + comment;
    const std::string lowerKey = platform::AsciiLower(k);
    const int header = FindSection(s);
    if (header >= 0) {
        const std::string& name = m_lines[header].section;
        int last = header; // the section's last line that is not blank
        // Runs over the whole file and not just from the header, because the section may be
        // continued under a second header of the same name. A new key then goes to the end of the
        // last part.
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            Line& line = m_lines[i];
            if (line.section != name)
                continue;
            if (line.key == lowerKey) { // the first of equal keys is the one that counts
                // "  Size=3 ; old" set to 5 becomes "  Size = 5": indentation and spelling stay,
                // the spacing around '=' is made uniform. The line's key, section and ending do
                // not change, so no Retag is needed.
                const std::size_t indent = line.text.find_first_not_of(" \t");
                const std::size_t eq = line.text.find('=');
                const std::string written =
                    platform::TrimBlanks(line.text.substr(indent, eq - indent));
                line.text = line.text.substr(0, indent) + written + " = " + v + tail;
                return true;
            }
            // Blank lines are passed over so that a new key joins the section's text and the gap
            // before the next header stays below it.
            if (!platform::TrimBlanks(line.text).empty())
                last = static_cast<int>(i);
        }
        Line added;
        added.text = k + " = " + v + tail;
        // The new line ends as the line before it did (the last line of the file may have
        // had no line end: it gets one, and the new line goes without, as the file did).
        added.ending = m_lines[last].ending;
        if (added.ending.empty())
            m_lines[last].ending = "\n";
        // The insertion may move the lines in memory, so name and other references into m_lines
        // must not be used after it.
        m_lines.insert(m_lines.begin() + last + 1, added);
        Retag();
        return true;
    }
    // Without a line end here, the new header would be joined to the file's last line.
    if (!m_lines.empty() && m_lines.back().ending.empty())
        m_lines.back().ending = "\n";
    // One blank line sets the new section apart, unless the file is empty or already ends with a
    // blank line.
    if (!m_lines.empty() && !platform::TrimBlanks(m_lines.back().text).empty())
        m_lines.push_back(NewLine(""));
    m_lines.push_back(NewLine("[" + s + "]"));
    m_lines.push_back(NewLine(k + " = " + v + tail));
    Retag();
    return true;
}

} // namespace ostrada
