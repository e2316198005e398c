#include "Scenario.h"

#include <cctype>
#include <climits>
#include <set>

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
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string_view Unquote(std::string_view s) {
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        return s.substr(1, s.size() - 2);
    return s;
}

// A whole decimal integer with an optional sign, within [lo, hi].
bool ParseInt(std::string_view s, long long lo, long long hi, int& out) {
    s = Trim(s);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 12)
        return false;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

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
        sc.imagePath = std::string(s.substr(6));
    } else {
        return false;
    }
    return true;
}

// One key's value; false when the value is not acceptable.
bool Apply(const std::string& key, std::string_view value, Scenario& sc, bool& known) {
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
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    bool inScan = false;
    std::set<std::string> seen;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const std::size_t nl = text.find('\n');
        std::string_view line = Trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']') {
                error = "line " + std::to_string(lineNo) + ": unterminated section name";
                return false;
            }
            inScan = Lower(Trim(line.substr(1, line.size() - 2))) == "scan";
            continue;
        }
        if (!inScan)
            continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            error = "line " + std::to_string(lineNo) + ": expected key=value";
            return false;
        }
        const std::string key = Lower(Trim(line.substr(0, eq)));
        const std::string_view value = Unquote(Trim(line.substr(eq + 1)));
        if (!seen.insert(key).second)
            continue; // the first occurrence wins
        bool known = false;
        if (!Apply(key, value, sc, known)) {
            error = "line " + std::to_string(lineNo) + ": " +
                    (known ? "bad value for " : "unknown key ") + key;
            return false;
        }
    }
    out = std::move(sc);
    return true;
}

} // namespace simlld
