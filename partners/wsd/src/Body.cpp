/*
 * Checks and conversions that stand between a parsed SOAP body and typed fields. A parser first
 * gets its element through ExpectBody, then reads numbers and bounded strings from that element's
 * children; these steps return false with a one-line reason. The list helpers turn space-separated
 * values into words and back.
 */
#include "Body.h"

#include <cerrno>
#include <cstdlib>

namespace ostrada::wsd::detail {

bool ExpectBody(const SoapMessage& msg, std::string_view ns, std::string_view local, XmlNode& out,
                std::string& error) {
    // The fault test comes first: a fault is itself a body element, so the name test below would
    // report it as a mere mismatch and lose the device's reason.
    if (msg.fault) {
        error = "fault " + msg.fault->subcode.local + ": " + msg.fault->reason;
        return false;
    }
    if (!msg.body.Is(ns, local)) {
        error = "expected " + std::string(local) + ", got {" + std::string(msg.body.Ns()) + "}" +
                std::string(msg.body.Local());
        return false;
    }
    out = msg.body;
    return true;
}

bool ParseInt(const std::string& text, long long min, long long max, long long& out) {
    // Twenty characters hold a sign and the 19 digits of the largest long long; an overflowing
    // 20-digit number passes here and is caught through errno below.
    if (text.empty() || text.size() > 20)
        return false;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size() || text.find_first_not_of("0123456789", i) != std::string::npos)
        return false;
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < min || v > max)
        return false;
    out = v;
    return true;
}

bool ChildInt(XmlNode parent, std::string_view ns, std::string_view local, int min, int max,
              int& out, std::string& error) {
    long long v = 0;
    // An absent child reads as empty text, which ParseInt refuses, so missing and malformed values
    // share one error. The int bounds make the cast below lossless.
    if (!ParseInt(parent.ChildText(ns, local), min, max, v)) {
        error = std::string(local) + " missing or not a number in range";
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

bool ChildToken(XmlNode parent, std::string_view ns, std::string_view local, std::size_t maxBytes,
                std::string& out, std::string& error) {
    out = parent.ChildText(ns, local);
    if (out.empty()) {
        error = std::string(local) + " missing";
        return false;
    }
    if (out.size() > maxBytes) {
        error = std::string(local) + " longer than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    return true;
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of separators yield no empty words: for "a  b" the second pass starts at pos 1 and
        // finds its word at 3.
        auto b = text.find_first_not_of(" \t\r\n", pos);
        if (b == std::string_view::npos)
            break;
        auto e = text.find_first_of(" \t\r\n", b);
        if (e == std::string_view::npos)
            e = text.size();
        out.emplace_back(text.substr(b, e - b));
        pos = e;
    }
    return out;
}

std::string JoinWords(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) {
        if (!s.empty())
            s += ' ';
        s += w;
    }
    return s;
}

std::string JoinQNames(const XmlWriter& w, const std::vector<QName>& names) {
    std::vector<std::string> words;
    for (const auto& n : names)
        words.push_back(w.Prefixed(n));
    return JoinWords(words);
}

} // namespace ostrada::wsd::detail
