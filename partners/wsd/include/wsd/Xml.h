// XML for the WSD messages, over libxml2. Parsing is hardened: no network access, no entity
// substitution, no DTD loading, a size cap; elements are matched by namespace URI and local name,
// never by prefix. Writing declares every namespace the library knows (Namespaces.h) once, on the
// root element, with the prefixes real devices use.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::wsd {

// The largest XML document the parsers accept (a SOAP envelope, an MTOM root part).
inline constexpr std::size_t kMaxXmlBytes = 1024 * 1024;

// A qualified name: namespace URI and local name (the prefix is never kept).
struct QName {
    std::string ns;
    std::string local;
    friend bool operator==(const QName&, const QName&) = default;
};

// A non-owning handle on one element of an XmlDocument. Valid while that document lives; a
// default-constructed (null) handle answers every query with "nothing" (null, empty).
class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(void* node) : node_(node) {}
    explicit operator bool() const { return node_ != nullptr; }

    std::string_view Ns() const;    // namespace URI, empty when none
    std::string_view Local() const; // local name
    bool Is(std::string_view ns, std::string_view local) const;

    // The first child element with that namespace and local name, or null.
    XmlNode Child(std::string_view ns, std::string_view local) const;
    // Every child element with that namespace and local name, in document order.
    std::vector<XmlNode> Children(std::string_view ns, std::string_view local) const;
    // Every child element, in document order.
    std::vector<XmlNode> Elements() const;
    XmlNode FirstElement() const;

    // The element's text (all text descendants), with leading and trailing white space removed.
    std::string Text() const;
    // Text() of Child(ns, local); empty when there is no such child.
    std::string ChildText(std::string_view ns, std::string_view local) const;
    // An unqualified attribute, or a qualified one when ns is not empty.
    std::optional<std::string> Attribute(std::string_view local, std::string_view ns = {}) const;
    // The text as a white-space separated list of QNames ("wscn:ScanDeviceType ..."), each prefix
    // resolved against the namespaces in scope at this element. Unresolvable prefixes are
    // dropped (and counted in *unresolved when given).
    std::vector<QName> TextAsQNames(std::size_t* unresolved = nullptr) const;

    void* Raw() const { return node_; }

private:
    void* node_ = nullptr;
};

// An owned parsed document. Move-only.
class XmlDocument {
public:
    XmlDocument();
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Parses bytes (UTF-8 or what the XML declaration names) with the hardened options. Returns
    // false and sets error (one line) when the bytes are larger than maxBytes, not well-formed,
    // carry a DOCTYPE (refused: no DTD, no entity, internal or external), or have no root.
    bool Parse(std::string_view bytes, std::string& error, std::size_t maxBytes = kMaxXmlBytes);
    XmlNode Root() const;

private:
    void* doc_ = nullptr;
};

// Writes one XML document (UTF-8, with an XML declaration). Elements are named by namespace URI
// and local name; the prefix comes from the table in Namespaces.h (or one given to Declare).
// Text and attribute values are escaped by libxml2; what XML cannot carry (control characters,
// bytes that are not UTF-8) is dropped or replaced by U+FFFD, so the document is always
// well-formed. Not thread-safe; one document per writer.
class XmlWriter {
public:
    XmlWriter();
    ~XmlWriter();
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    // Adds a namespace to those declared on the root (call before the first Start). The
    // namespaces of Namespaces.h are always declared.
    void Declare(std::string prefix, std::string uri);
    XmlWriter& Start(std::string_view ns, std::string_view local);
    XmlWriter& Attribute(std::string_view local, std::string_view value);
    XmlWriter& Text(std::string_view text);
    XmlWriter& End();
    // Start, Text, End.
    XmlWriter& Element(std::string_view ns, std::string_view local, std::string_view text);
    // The prefixed name of a QName for use in text ("wscn:ScanDeviceType"); the namespace must
    // be declared (known or Declare'd), else the local name alone.
    std::string Prefixed(const QName& name) const;
    // Closes what is open and returns the document.
    std::string Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrada::wsd
