#include "Help.h"

#include <sstream>

#include "UiWriter.h"

namespace kvrcgen {
namespace {

// A label's text without its closing colon ("Save to:" names the field "Save to").
std::string WithoutColon(std::string s) {
    for (const std::string colon : {"\xEF\xBC\x9A" /* full-width */, ":"}) {
        if (s.size() >= colon.size() &&
            s.compare(s.size() - colon.size(), colon.size(), colon) == 0) {
            s.erase(s.size() - colon.size());
            break;
        }
    }
    while (!s.empty() && (s.back() == ' '))
        s.pop_back();

    // A no-break space before the colon (French) goes too.
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, "\xC2\xA0") == 0)
        s.erase(s.size() - 2);
    return s;
}

class Page {
public:
    Page(const Language& lang, std::string* missing) : m_lang(lang), m_missing(missing) {}

    std::string String(int id) {
        const auto it = m_lang.strings.find(id);
        if (it != m_lang.strings.end())
            return it->second;
        Miss(std::to_string(id));
        return {};
    }

    // The prose of `key`, escaped, with each {number} replaced by that string in bold.
    std::string Prose(const std::string& key) {
        const auto it = m_lang.help.find(key);
        if (it == m_lang.help.end()) {
            Miss("help." + key);
            return {};
        }
        const std::string& s = it->second;
        std::string out;
        size_t i = 0;
        while (i < s.size()) {
            const size_t open = s.find('{', i);
            const size_t close = open == std::string::npos ? open : s.find('}', open);
            if (close == std::string::npos) {
                out += XmlEscape(s.substr(i));
                break;
            }
            out += XmlEscape(s.substr(i, open - i));
            const std::string number = s.substr(open + 1, close - open - 1);
            int id = 0;
            try {
                id = std::stoi(number);
            } catch (...) {
                Miss("help." + key + " {" + number + "}");
            }
            out += "<b>" + XmlEscape(WithoutColon(String(id))) + "</b>";
            i = close + 1;
        }
        return out;
    }

private:
    void Miss(const std::string& what) {
        if (m_missing->empty())
            *m_missing = what;
    }

    const Language& m_lang;
    std::string* m_missing;
};

} // namespace

std::string WriteHelp(const Language& lang, std::string* missing) {
    missing->clear();
    Page p(lang, missing);
    std::ostringstream o;
    o << "<!DOCTYPE html>\n"
      << "<html lang=\"" << XmlEscape(lang.htmlLang) << "\""
      << (lang.rightToLeft ? " dir=\"rtl\"" : "") << ">\n"
      << "<head>\n<meta charset=\"utf-8\">\n"
      << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      << "<title>" << p.Prose("title") << "</title>\n"
      << "<style>\n"
      << "body { font-family: sans-serif; max-width: 46em; margin: 2em auto; padding: 0 1em;"
         " line-height: 1.5; color: #222; }\n"
      << "h1, h2 { color: #17447f; }\n"
      << "dt { font-weight: bold; margin-top: 0.8em; }\n"
      << "blockquote { border-inline-start: 3px solid #2463b0; margin: 1em 0;"
         " padding: 0.2em 1em; background: #eef4fc; }\n"
      << "</style>\n</head>\n<body>\n";
    o << "<h1>" << p.Prose("title") << "</h1>\n";
    o << "<p>" << p.Prose("intro") << "</p>\n";

    o << "<h2>" << p.Prose("settings") << "</h2>\n";
    o << "<p>" << p.Prose("settings_intro") << "</p>\n<dl>\n";
    const std::pair<int, const char*> items[] = {
        {8006, "folder"},        {8007, "browse"}, {8008, "openfile"}, {8027, "openfolder"},
        {8100, "buttonsbutton"}, {8011, "ok"},     {8010, "cancel"},   {8009, "helpbutton"},
    };
    for (const auto& [id, key] : items) {
        o << "<dt>" << XmlEscape(WithoutColon(p.String(id))) << "</dt>\n<dd>" << p.Prose(key)
          << "</dd>\n";
        // What happens after a scan when neither option opens anything: the notification, a
        // second description of the last of the two.
        if (id == 8027)
            o << "<dd>" << p.Prose("notification") << "</dd>\n";
    }
    o << "</dl>\n";

    // How the scanner's buttons are set up on Linux: the buttons window and its file.
    o << "<h2>" << p.Prose("buttons") << "</h2>\n";
    o << "<p>" << p.Prose("buttons_text") << "</p>\n";

    o << "<h2>" << p.Prose("progress") << "</h2>\n";
    o << "<p>" << p.Prose("progress_text") << "</p>\n";

    o << "<h2>" << p.Prose("duplex") << "</h2>\n";
    o << "<p>" << p.Prose("duplex_text") << "</p>\n";
    o << "<blockquote>" << XmlEscape(p.String(8029)) << "</blockquote>\n";

    o << "<h2>" << p.Prose("errors") << "</h2>\n";
    o << "<p>" << p.Prose("errors_intro") << "</p>\n<ul>\n";
    // The messages that name a folder the agent fills in (8060, 8061) are left out: the page
    // would show their placeholders.
    for (int id :
         {8015, 8016, 8022, 8021, 8019, 8017, 8018, 8023, 8024, 8026, 8032, 8046, 8047, 8048})
        o << "<li>" << XmlEscape(p.String(id)) << "</li>\n";
    o << "</ul>\n</body>\n</html>\n";
    return o.str();
}

} // namespace kvrcgen
