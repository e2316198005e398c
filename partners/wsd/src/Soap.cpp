/*
 * Turns SOAP 1.2 envelopes into SoapMessage structs and back for a web services discovery and
 * eventing peer. Incoming text is parsed to a document, checked for Envelope and Body, then its
 * addressing headers, application sequence and any fault are copied out. Outgoing messages run
 * through one envelope writer that takes the body as a callback, and faults reuse it with a
 * callback of their own. A reply header is derived from the request's header, with a fresh message
 * id. No mutable state is shared between calls.
 */
#include "wsd/Soap.h"

#include "platform/random.h"

#include "Body.h"


#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace ostrada::wsd {
namespace {

constexpr std::string_view kSoapNs = ns::kSoap;
constexpr std::string_view kWsa = ns::kAddressing;

void WriteEpr(XmlWriter& w, std::string_view ns, std::string_view local, std::string_view address) {
    w.Start(ns, local).Element(kWsa, "Address", address).End();
}

// Accepts plain decimal digits only, because strtoull alone would also take leading spaces and a
// sign, and would wrap "-1" to a huge value. The return value counts only when ok is true.
std::uint64_t ParseU64(const std::string& s, bool& ok) {
    ok = !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string::npos;
    if (!ok)
        return 0;
    // strtoull sets errno on overflow but never clears it, so a stale value would reject good
    // input. The length cap still lets through 20-digit numbers that are too big:
    // 18446744073709551615 passes, 18446744073709551616 gives ERANGE and ok becomes false.
    errno = 0;
    unsigned long long v = std::strtoull(s.c_str(), nullptr, 10);
    ok = errno == 0;
    return v;
}

// Message identifiers need to be unique, not secret: should the kernel give no random bytes,
// std::random_device serves.
void UniqueBytes(unsigned char* buf, std::size_t n) {
    if (platform::RandomBytes(buf, n))
        return;
    std::random_device rd;
    for (std::size_t i = 0; i < n; ++i)
        buf[i] = static_cast<unsigned char>(rd());
}

// Only a missing Code element fails. An absent or empty Value or Subcode leaves the matching field
// of out as the caller passed it.
bool ParseFault(XmlNode f, SoapFault& out) {
    XmlNode code = f.Child(kSoapNs, "Code");
    if (!code)
        return false;
    auto q = code.Child(kSoapNs, "Value").TextAsQNames();
    if (!q.empty())
        out.code = q.front();
    auto sq = code.Child(kSoapNs, "Subcode").Child(kSoapNs, "Value").TextAsQNames();
    if (!sq.empty())
        out.subcode = sq.front();
    out.reason = f.Child(kSoapNs, "Reason").ChildText(kSoapNs, "Text");
    out.detail = f.ChildText(kSoapNs, "Detail");
    return true;
}

} // namespace

// On false, error says why and out may be partly filled: a bad AppSequence is found after the
// addressing fields are set. Callers should use out only after true.
bool ParseSoap(std::string_view xml, SoapMessage& out, std::string& error, std::size_t maxBytes) {
    out = SoapMessage();
    if (!out.doc.Parse(xml, error, maxBytes))
        return false;
    XmlNode env = out.doc.Root();
    if (!env.Is(kSoapNs, "Envelope")) {
        error = "not a SOAP 1.2 envelope: root element {" + std::string(env.Ns()) + "}" +
                std::string(env.Local());
        return false;
    }
    XmlNode body = env.Child(kSoapNs, "Body");
    if (!body) {
        error = "SOAP envelope without a Body";
        return false;
    }
    XmlNode h = env.Child(kSoapNs, "Header");
    SoapHeader& hd = out.header;
    // WS-Addressing 2004/08, or 1.0 for a peer that speaks it.
    std::string_view wsa = h.Child(ns::kAddressing10, "Action") ? ns::kAddressing10 : kWsa;
    // The namespace chosen above holds for the whole addressing block. With a 1.0 Action present,
    // a To in the 2004/08 namespace is not read.
    hd.to = h.ChildText(wsa, "To");
    hd.action = h.ChildText(wsa, "Action");
    hd.messageId = h.ChildText(wsa, "MessageID");
    hd.relatesTo = h.ChildText(wsa, "RelatesTo");
    hd.replyTo = h.Child(wsa, "ReplyTo").ChildText(wsa, "Address");
    hd.from = h.Child(wsa, "From").ChildText(wsa, "Address");
    hd.identifier = h.ChildText(ns::kEventing, "Identifier");
    // The first namespace that has an AppSequence wins. The element is optional, but once present
    // it must carry both numbers: a missing attribute becomes "", which ParseU64 refuses, and the
    // whole message is rejected without trying the other namespace.
    for (std::string_view dns : {ns::kDiscovery, ns::kDiscovery2009}) {
        XmlNode seq = h.Child(dns, "AppSequence");
        if (!seq)
            continue;
        AppSequence s;
        bool ok1 = false, ok2 = false;
        s.instanceId = ParseU64(seq.Attribute("InstanceId").value_or(""), ok1);
        s.messageNumber = ParseU64(seq.Attribute("MessageNumber").value_or(""), ok2);
        s.sequenceId = seq.Attribute("SequenceId").value_or("");
        if (!ok1 || !ok2) {
            error = "AppSequence without a valid InstanceId and MessageNumber";
            return false;
        }
        hd.appSequence = s;
        break;
    }
    // An empty Body is not an error here. Just the first child element is kept, and it alone
    // decides whether the message is a fault.
    out.body = body.FirstElement();
    if (out.body.Is(kSoapNs, "Fault")) {
        SoapFault f;
        if (!ParseFault(out.body, f)) {
            error = "SOAP fault without a Code";
            return false;
        }
        out.fault = f;
    }
    return true;
}

// Empty header fields are left out rather than written as empty elements.
std::string BuildSoap(const SoapHeader& header, const BodyWriter& body) {
    XmlWriter w;
    w.Start(kSoapNs, "Envelope");
    w.Start(kSoapNs, "Header");
    if (!header.to.empty())
        w.Element(kWsa, "To", header.to);
    if (!header.action.empty())
        w.Element(kWsa, "Action", header.action);
    if (!header.messageId.empty())
        w.Element(kWsa, "MessageID", header.messageId);
    if (!header.relatesTo.empty())
        w.Element(kWsa, "RelatesTo", header.relatesTo);
    if (!header.replyTo.empty())
        WriteEpr(w, kWsa, "ReplyTo", header.replyTo);
    if (!header.from.empty())
        WriteEpr(w, kWsa, "From", header.from);
    if (!header.identifier.empty())
        w.Element(ns::kEventing, "Identifier", header.identifier);
    if (header.appSequence) {
        w.Start(ns::kDiscovery, "AppSequence");
        w.Attribute("InstanceId", std::to_string(header.appSequence->instanceId));
        if (!header.appSequence->sequenceId.empty())
            w.Attribute("SequenceId", header.appSequence->sequenceId);
        w.Attribute("MessageNumber", std::to_string(header.appSequence->messageNumber));
        w.End();
    }
    w.End();
    w.Start(kSoapNs, "Body");
    // The callback must close each element it starts, since the two End calls below are meant for
    // Body and Envelope. An empty callback gives an empty Body.
    if (body)
        body(w);
    w.End();
    w.End();
    return w.Finish();
}

// The header is taken by value so the default action can be filled in without touching the
// caller's copy. The lambda may capture by reference because BuildSoap runs it before returning.
std::string BuildFault(SoapHeader header, const SoapFault& fault) {
    if (header.action.empty())
        header.action = std::string(kActionFault);
    return BuildSoap(header, [&](XmlWriter& w) {
        w.Start(kSoapNs, "Fault");
        w.Start(kSoapNs, "Code");
        // A fault with no code local name is reported as Receiver, so Code always gets a Value.
        w.Element(kSoapNs, "Value",
                  w.Prefixed(fault.code.local.empty() ? QName{std::string(kSoapNs), "Receiver"}
                                                      : fault.code));
        if (!fault.subcode.local.empty()) {
            w.Start(kSoapNs, "Subcode").Element(kSoapNs, "Value", w.Prefixed(fault.subcode)).End();
        }
        w.End();
        w.Start(kSoapNs, "Reason")
            .Start(kSoapNs, "Text")
            .Attribute("xml:lang", "en")
            .Text(fault.reason)
            .End()
            .End();
        if (!fault.detail.empty())
            w.Element(kSoapNs, "Detail", fault.detail);
        w.End();
    });
}

// With no ReplyTo in the request, the reply goes to the anonymous address. The request's message
// id becomes RelatesTo, which lets the requester match the answer; if it is empty, BuildSoap omits
// that header.
SoapHeader ReplyHeader(const SoapHeader& request, std::string_view action) {
    SoapHeader h;
    h.to = request.replyTo.empty() ? std::string(ns::kAnonymous) : request.replyTo;
    h.action = std::string(action);
    h.messageId = NewMessageId();
    h.relatesTo = request.messageId;
    return h;
}

std::string NewUuid() {
    unsigned char b[16];
    UniqueBytes(b, sizeof b);
    // Puts version 4 in the high nibble and keeps the low four random bits: 0xab becomes 0x4b.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    // Sets the top two bits to the RFC variant 10, so 0xff becomes 0xbf.
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating NUL.
    char s[37];
    std::snprintf(s, sizeof s,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return s;
}

std::string NewMessageId() {
    return "urn:uuid:" + NewUuid();
}

// Unlike NewUuid, this has no fallback source: if the platform gives no random bytes the result is
// empty, and callers must treat that as failure. Otherwise the string is twice as long as bytes,
// so 16 gives 32 characters.
std::string RandomToken(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    if (!platform::RandomBytes(b.data(), b.size()))
        return {};
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    // High nibble first: 0xa7 is appended as "a7".
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

} // namespace ostrada::wsd
