// SOAP 1.2 envelopes with WS-Addressing headers, built and parsed over libxml2 (Xml.h), and the
// SOAP fault both ways. Every message of the other headers is one envelope: its builder takes a
// SoapHeader (To, MessageID... as the caller wants them; the builder sets Action) and returns the
// whole document; its parser takes a parsed SoapMessage.
#pragma once

#include "wsd/Namespaces.h"
#include "wsd/Xml.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ostrada::wsd {

// WS-Discovery's application sequence (Hello, Bye, ProbeMatches, ResolveMatches).
struct AppSequence {
    std::uint64_t instanceId = 0;
    std::uint64_t messageNumber = 0;
    std::string sequenceId; // empty: omitted
    friend bool operator==(const AppSequence&, const AppSequence&) = default;
};

// The WS-Addressing header blocks the library reads and writes. Empty strings are omitted when
// writing and mean "absent" after parsing.
struct SoapHeader {
    std::string to;
    std::string action;
    std::string messageId; // "urn:uuid:..."; see NewMessageId()
    std::string relatesTo; // the request's MessageID, in a reply
    std::string replyTo;   // the Address of the ReplyTo endpoint reference
    std::string from;      // the Address of the From endpoint reference
    // wse:Identifier: the reference parameter of a subscription manager or of a NotifyTo
    // endpoint, echoed as a header block in messages sent to that endpoint.
    std::string identifier;
    std::optional<AppSequence> appSequence;
    friend bool operator==(const SoapHeader&, const SoapHeader&) = default;
};

// A SOAP 1.2 fault. code is soap:Sender or soap:Receiver (or another soap: value); subcode is
// the device's reason as a QName (WS-Scan's in ns::kScan, see Scan.h ScanFault); reason the
// human-readable text (xml:lang "en" when written); detail the text of soap:Detail, if any.
struct SoapFault {
    QName code;
    QName subcode;
    std::string reason;
    std::string detail;
    friend bool operator==(const SoapFault&, const SoapFault&) = default;
};

// The fault action of WS-Addressing, used when writing a fault.
inline constexpr std::string_view kActionFault =
    "http://schemas.xmlsoap.org/ws/2004/08/addressing/fault";

// A parsed envelope. Owns its document; body and the XmlNodes taken from it live as long as the
// SoapMessage. Move-only.
struct SoapMessage {
    SoapHeader header;
    XmlDocument doc;
    XmlNode body;                   // the first element inside soap:Body (null for an empty body)
    std::optional<SoapFault> fault; // set when the body is a soap:Fault
};

// Parses a SOAP 1.2 envelope of at most maxBytes. Refuses (false, one-line error): not XML, a
// DOCTYPE, a root that is not {soap-envelope}Envelope, no Body. Header blocks other than the
// ones in SoapHeader are ignored. Never throws.
bool ParseSoap(std::string_view xml, SoapMessage& out, std::string& error,
               std::size_t maxBytes = kMaxXmlBytes);

// Writes the body's content (the elements inside soap:Body).
using BodyWriter = std::function<void(XmlWriter&)>;

// An envelope with the header's non-empty blocks and the body the writer adds (none when body is
// empty). Never fails.
std::string BuildSoap(const SoapHeader& header, const BodyWriter& body);
// A fault envelope; header.action is replaced by kActionFault when empty.
std::string BuildFault(SoapHeader header, const SoapFault& fault);

// The header of a reply to request: To anonymous (or the request's ReplyTo when it is not
// anonymous), RelatesTo the request's MessageID, a new MessageID, the given action.
SoapHeader ReplyHeader(const SoapHeader& request, std::string_view action);

// A random (version 4) UUID as "urn:uuid:xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", from the
// kernel's random source.
std::string NewMessageId();
// The same UUID without "urn:uuid:".
std::string NewUuid();
// An unguessable token of 'bytes' random bytes from the kernel, hex-encoded (for ClientContext,
// URL paths); empty when the kernel gives none (never a guessable token).
std::string RandomToken(std::size_t bytes = 16);

} // namespace ostrada::wsd
