// The line protocol between the push monitor and its poller (the child process that runs
// libsane). One request or reply per line, fields separated by one blank, every field
// percent-encoded (the device-lock file names' rule, so a name never holds a blank or a line
// end).
//
//   monitor -> poller          poller -> monitor
//   L                          D <device> ... then "."            (the local devices)
//   P <device>                 B                                  (its lock is taken: skip)
//                              E <SANE status text>               (could not open it)
//                              S <name> <b|i|s> <value> ... then "."   (its sensors)
//   Q                          (the poller ends)
#pragma once

#include <string>
#include <vector>

#include "platform/stillimage.h"

namespace ostrada::monitor::wire {

inline std::string Encode(const std::string& s) {
    return s.empty() ? std::string("%") : platform::EncodeStoreName(s);
}

// The inverse of Encode; a lone "%" is the empty string. Malformed escapes are kept as written.
inline std::string Decode(const std::string& s) {
    if (s == "%")
        return {};
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto hex = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

inline std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t blank = line.find(' ', start);
        const std::size_t end = blank == std::string::npos ? line.size() : blank;
        if (end > start)
            fields.push_back(Decode(line.substr(start, end - start)));
        if (blank == std::string::npos)
            break;
        start = blank + 1;
    }
    return fields;
}

} // namespace ostrada::monitor::wire
