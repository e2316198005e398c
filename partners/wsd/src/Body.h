// Helpers shared by the message builders and parsers (private to the library).
#pragma once

#include "wsd/Soap.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrada::wsd::detail {

// A request header: action set, a new MessageID when none, ReplyTo anonymous when none.
inline SoapHeader Request(SoapHeader h, std::string_view action) {
    h.action = std::string(action);
    if (h.messageId.empty())
        h.messageId = NewMessageId();
    if (h.replyTo.empty())
        h.replyTo = std::string(ns::kAnonymous);
    return h;
}

// The body element (namespace, name) of msg, or false with error (naming a fault's reason).
bool ExpectBody(const SoapMessage& msg, std::string_view ns, std::string_view local, XmlNode& out,
                std::string& error);

// A decimal integer in [min, max] (surrounding white space already trimmed by Text()).
bool ParseInt(const std::string& text, long long min, long long max, long long& out);

// An int child: false with error "<Name> missing or not a number" when absent or invalid.
bool ChildInt(XmlNode parent, std::string_view ns, std::string_view local, int min, int max,
              int& out, std::string& error);

// A required, bounded text child: false with error when absent, empty or longer than maxBytes.
bool ChildToken(XmlNode parent, std::string_view ns, std::string_view local, std::size_t maxBytes,
                std::string& out, std::string& error);

// The white-space separated words of a list value (Types, Scopes, XAddrs, a filter's actions).
std::vector<std::string> SplitWords(std::string_view text);
// The words joined by one space.
std::string JoinWords(const std::vector<std::string>& words);
// QNames as a list value, each with the writer's prefix for its namespace.
std::string JoinQNames(const XmlWriter& w, const std::vector<QName>& names);

} // namespace ostrada::wsd::detail
