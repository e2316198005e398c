/*
 * Turns the text of a scenario file into a Scenario. ParseScenario lets the platform's INI reader
 * split the text, turns the reader's issues into errors, then passes the entries of the [scan]
 * section to Apply, which picks the range or the sub-parser for the key. The parsers write
 * straight into a Scenario local to ParseScenario, so a failure may leave that one half filled. It
 * is moved to the caller only when no error was recorded.
 */
#include "Scenario.h"

#include <cctype>
#include <climits>
#include <set>
#include <vector>

#include "platform/profile.h"

namespace simlld {

namespace {

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::string Lower(std::string_view s) {
    std::string r(s);
    // The cast matters: std::tolower is undefined for the negative values a plain char can hold.
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// A whole decimal integer with an optional sign, within [lo, hi].
bool ParseInt(std::string_view s, long long lo, long long hi, int& out) {
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // At most 12 digits are taken, leading zeros included, so v cannot overflow a long long. The
    // range check below does the rest.
    if (s.empty() || s.size() > 12)
        return false;
    long long v = 0;
    for (char c : s) {
        // Only one sign was removed above, so "+-5" and "- 5" fail here.
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return false;
    // Written only on success; on failure the caller's value stays as it was.
    out = static_cast<int>(v);
    return true;
}

// Splits at commas: "0, 1,7" gives 0, 1, 7. Blank text is a valid empty list, but an empty piece
// is not: "0," leaves "" after the comma, which ParseInt refuses.
bool ParseStatusList(std::string_view s, std::vector<int>& out) {
    out.clear();
    if (Trim(s).empty())
        return true;
    for (;;) {
        const std::size_t comma = s.find(',');
        int v = 0;
        if (!ParseInt(s.substr(0, comma), INT_MIN, INT_MAX, v))
            return false;
        if (out.size() >= 100000)
            return false;
        out.push_back(v);
        if (comma == std::string_view::npos)
            return true;
        s.remove_prefix(comma + 1);
    }
}

bool ParseFailRead(std::string_view s, Scenario& sc) {
    const std::size_t c1 = s.find(':');
    if (c1 == std::string_view::npos)
        return false;
    const std::size_t c2 = s.find(':', c1 + 1);
    if (c2 == std::string_view::npos)
        return false;
    return ParseInt(s.substr(0, c1), 1, INT_MAX, sc.failReadPage) &&
           ParseInt(s.substr(c1 + 1, c2 - c1 - 1), 1, INT_MAX, sc.failReadLine) &&
           ParseInt(s.substr(c2 + 1), INT_MIN, INT_MAX, sc.failReadCode) && sc.failReadCode != 0;
}

bool ParsePattern(std::string_view s, Scenario& sc) {
    const std::string lower = Lower(s);
    if (lower == "chart") {
        sc.pattern = Pattern::Chart;
    } else if (lower == "noise") {
        sc.pattern = Pattern::Noise;
    } else if (lower == "white") {
        sc.pattern = Pattern::White;
    } else if (lower.rfind("image:", 0) == 0 && s.size() > 6) {
        sc.pattern = Pattern::Image;
        // The prefix was matched on the lowered copy, but the path is cut from the original text
        // to keep its case.
        sc.imagePath = std::string(s.substr(6));
    } else {
        return false;
    }
    return true;
}

// One key's value; false when the value is not acceptable.
bool Apply(const std::string& key, std::string_view value, Scenario& sc, bool& known) {
    // Set first so that each branch can return its parser's result directly; only falling through
    // all the keys clears it.
    known = true;
    if (key == "pages")
        return ParseInt(value, 1, 100000, sc.pages);
    if (key == "pattern")
        return ParsePattern(value, sc);
    if (key == "status")
        return ParseStatusList(value, sc.status);
    if (key == "duplex_end")
        return ParseInt(value, 8, 11, sc.duplexEnd) && sc.duplexEnd != 10;
    if (key == "duplex_delay_ms")
        return ParseInt(value, -1, 600000, sc.duplexDelayMs);
    if (key == "open_delay_ms")
        return ParseInt(value, 0, 600000, sc.openDelayMs);
    if (key == "fail_open")
        return ParseInt(value, INT_MIN, INT_MAX, sc.failOpen);
    if (key == "fail_push_scan")
        return ParseInt(value, INT_MIN, INT_MAX, sc.failPushScan);
    if (key == "fail_set_parameter")
        return ParseInt(value, INT_MIN, INT_MAX, sc.failSetParameter);
    if (key == "fail_get_parameter")
        return ParseInt(value, INT_MIN, INT_MAX, sc.failGetParameter);
    if (key == "fail_close")
        return ParseInt(value, INT_MIN, INT_MAX, sc.failClose);
    if (key == "fail_read")
        return ParseFailRead(value, sc);
    if (key == "line_delay_us")
        return ParseInt(value, 0, 10000000, sc.lineDelayUs);
    if (key == "pixels_per_line")
        return ParseInt(value, 1, 1000000, sc.pixelsPerLine);
    if (key == "hold_file") {
        sc.holdFile = std::string(value);
        return !sc.holdFile.empty();
    }
    if (key == "call_log") {
        sc.callLog = std::string(value);
        return !sc.callLog.empty();
    }
    known = false;
    return false;
}

} // namespace

bool ParseScenario(std::string_view text, Scenario& out, std::string& error) {
    Scenario sc;
    if (text.size() > kMaxScenarioBytes) {
        error = "scenario larger than 1 MiB";
        return false;
    }
    // The INI reader takes the lines apart; the scenario is stricter than it: a malformed line
    // of the [scan] section, or a section name without its "]" anywhere, is an error, and a
    // line starting with '#' is a comment too. The first error in the file is the one told.
    std::vector<ostrada::platform::Profile::Issue> issues;
    const auto profile = ostrada::platform::Profile::Parse(text, &issues);
    int errorLine = 0;
    const auto fail = [&](int line, const std::string& what) {
        if (errorLine == 0 || line < errorLine) {
            errorLine = line;
            error = "line " + std::to_string(line) + ": " + what;
        }
    };
    using Kind = ostrada::platform::Profile::Issue::Kind;
    for (const auto& issue : issues) {
        if (issue.text.front() == '#')
            continue;
        if (issue.kind == Kind::UnterminatedSection)
            fail(issue.line, "unterminated section name");
        else if (Lower(issue.section) == "scan")
            fail(issue.line, issue.kind == Kind::NoEquals ? "expected key=value" : "unknown key ");
    }
    std::set<std::string> seen;
    for (const auto& entry : profile.Entries()) {
        if (Lower(entry.section) != "scan" || entry.key.front() == '#')
            continue;
        const std::string key = Lower(entry.key);
        // A repeated key is skipped before Apply, so even a bad value in the repetition is no
        // error.
        if (!seen.insert(key).second)
            continue; // the first occurrence wins
        bool known = false;
        if (!Apply(key, entry.value, sc, known))
            fail(entry.line, (known ? "bad value for " : "unknown key ") + key);
    }
    if (errorLine != 0)
        return false;
    out = std::move(sc);
    return true;
}

} // namespace simlld
