// buttons.ini as a text document the buttons window edits: every line the user wrote stays as
// it was (comments, blank lines, sections and keys the window does not know, their order);
// a changed value is written over its own line, a new key goes to the end of its section, a
// new section to the end of the file. It reads the file as the push monitor does
// (partners/monitor/Buttons.h, docs/monitor.md): "[section]", "key = value", '#' and ';'
// start a comment line, a comment after a value needs a blank in front of it, key names
// ignore case, the first of equal keys counts, device sections are matched exactly and the
// monitor's own sections ([monitor], [network], [*], [wsd:*]) ignoring case.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrada {

// Whether `section` is one of the monitor's own sections ([monitor], [network], [*], [wsd:*],
// case ignored), which name no scanner.
bool IsMonitorSection(const std::string& section);

class ButtonsIni {
public:
    // Any text is accepted; lines that are neither a section, a key nor a comment are kept
    // as they are and mean nothing.
    static ButtonsIni Parse(const std::string& text);
    // The document: Parse(text).Text() == text for every text.
    std::string Text() const;

    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // The sections in the order of the file (each once, as first written).
    std::vector<std::string> Sections() const;
    // The keys of `section` with their values, each once (the first of keys equal but for
    // case), spelled as written there.
    std::vector<std::pair<std::string, std::string>> Keys(const std::string& section) const;

    // Gives `key` of `section` the value `value`, followed by "  ; <comment>" when `comment`
    // is not empty (a comment the line had goes: it described the old value). The key keeps
    // its spelling and indentation. Section names and keys with a line break, '[' at the
    // start, ']' in a section, '=' in a key or a comment mark in a value are refused (false,
    // nothing changed), since the monitor would read them differently.
    bool Set(const std::string& section, const std::string& key, const std::string& value,
             const std::string& comment = {});

private:
    struct Line {
        std::string text;    // as in the file, without its line end
        std::string ending;  // "\n", "\r\n" or "" (the last line without one)
        std::string section; // the section it belongs to (a header: its own)
        std::string key;     // lower case; empty when the line holds no key
        std::string written; // the key as written
        bool header = false;
    };
    static Line NewLine(std::string text);             // a line of its own, ending in "\n"
    int FindSection(const std::string& section) const; // index of its first header, or -1
    bool SameSection(const std::string& written, const std::string& asked) const;
    void Retag();

    std::vector<Line> m_lines;
};

} // namespace ostrada
