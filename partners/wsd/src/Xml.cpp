/*
 * Reads and writes XML through libxml2, whose types stay hidden behind void pointers. A parse
 * checks the size of the input, builds a tree that the document object owns, and hands out light
 * node handles that point into it. Those handles, and the string views they return, last only
 * until the document is destroyed, assigned over or parsed again. A null handle answers with empty
 * results, so lookups can be chained without tests in between. The writer streams into a memory
 * buffer: extra prefixes are declared first, the first element started carries the namespace
 * declarations, and finishing closes what is still open and returns the bytes.
 */
#include "wsd/Xml.h"

#include "wsd/Namespaces.h"

#include "Body.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace ostrada::wsd {
namespace {

xmlNodePtr N(void* p) {
    return static_cast<xmlNodePtr>(p);
}
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}
// The view borrows libxml2's string, so a caller that frees the string must copy the view first. A
// null pointer becomes an empty view.
std::string_view V(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// Both the parser and the writer come through here, and call_once lets threads race to the first
// use while xmlInitParser runs a single time.
void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

std::string Trim(std::string_view s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    // Text made only of blanks has no first non-blank. Without this return, npos would reach
    // substr as a start position and throw.
    if (b == std::string_view::npos)
        return {};
    auto e = s.find_last_not_of(ws);
    // Both positions are inclusive, hence the + 1: two blanks, "ab" and a blank give b = 2 and e =
    // 3, so two characters are kept.
    return std::string(s.substr(b, e - b + 1));
}

// Text as XML 1.0 may carry it: UTF-8 sequences libxml2 cannot decode become U+FFFD, and
// characters XML does not allow (controls other than tab, line feed and carriage return; U+FFFE,
// U+FFFF) are dropped. A name from a configuration file or a device never makes a document that
// no parser, ours included, would read.
std::string XmlSafe(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto c = static_cast<unsigned char>(in[i]);
        if (c >= 0x20 && c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // len goes in as the number of readable bytes, so the decoder stays inside a view that
        // need not end in a null, and comes back as the number of bytes the character took.
        int len = static_cast<int>(std::min<std::size_t>(in.size() - i, 4));
        int cp = xmlGetUTF8Char(reinterpret_cast<const unsigned char*>(in.data() + i), &len);
        // Only one byte is given up on a decoding error, so reading resumes at the next byte: 0xFF
        // followed by "a" becomes U+FFFD and "a", with the letter kept.
        if (cp < 0 || len <= 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
        if (allowed)
            out.append(in.substr(i, static_cast<std::size_t>(len)));
        // The index moves on for dropped characters too. Byte 0x01 decodes to code point 1 with
        // len 1, is not appended, and is stepped over here.
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// The parser context's flag that a DOCTYPE was met: the parse is stopped there, so neither an
// internal subset (entity declarations) nor an external one is ever read.
struct DoctypeGuard {
    bool seen = false;
};

// Parse installs this as the internalSubset callback and puts its guard in _private beforehand.
// The flag is what later tells a refused DOCTYPE from malformed input, since stopping the parser
// looks like a failure in both cases.
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<DoctypeGuard*>(ctxt->_private)->seen = true;
    xmlStopParser(ctxt);
}

} // namespace

// ---- XmlNode ----

std::string_view XmlNode::Ns() const {
    if (!node_ || !N(node_)->ns)
        return {};
    return V(N(node_)->ns->href);
}

std::string_view XmlNode::Local() const {
    return node_ ? V(N(node_)->name) : std::string_view();
}

// Compares the namespace URI and local name exactly and ignores the prefix, so documents may
// choose their own prefixes. A null node matches nothing, not even two empty strings.
bool XmlNode::Is(std::string_view ns, std::string_view local) const {
    return node_ && Local() == local && Ns() == ns;
}

// Looks at direct children only and returns the first match in document order. The type test is
// needed because text and comments sit in the same child list as elements.
XmlNode XmlNode::Child(std::string_view ns, std::string_view local) const {
    if (!node_)
        return {};
    for (xmlNodePtr c = N(node_)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && XmlNode(c).Is(ns, local))
            return XmlNode(c);
    return {};
}

std::vector<XmlNode> XmlNode::Children(std::string_view ns, std::string_view local) const {
    std::vector<XmlNode> out;
    if (!node_)
        return out;
    for (xmlNodePtr c = N(node_)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && XmlNode(c).Is(ns, local))
            out.emplace_back(c);
    return out;
}

std::vector<XmlNode> XmlNode::Elements() const {
    std::vector<XmlNode> out;
    if (!node_)
        return out;
    for (xmlNodePtr c = N(node_)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out.emplace_back(c);
    return out;
}

XmlNode XmlNode::FirstElement() const {
    if (!node_)
        return {};
    for (xmlNodePtr c = N(node_)->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            return XmlNode(c);
    return {};
}

// xmlNodeGetContent gathers the text of all descendants into a new allocation. Trim makes its own
// copy, so the allocation can be freed before returning.
std::string XmlNode::Text() const {
    if (!node_)
        return {};
    xmlChar* content = xmlNodeGetContent(N(node_));
    std::string out = Trim(V(content));
    xmlFree(content);
    return out;
}

// A missing child and an empty one both give an empty string. Use Child where the difference
// matters.
std::string XmlNode::ChildText(std::string_view ns, std::string_view local) const {
    return Child(ns, local).Text();
}

// An absent attribute gives nullopt and an empty one an empty string, and the value is not
// trimmed. With no namespace given, only an unqualified attribute is found.
std::optional<std::string> XmlNode::Attribute(std::string_view local, std::string_view ns) const {
    if (!node_)
        return std::nullopt;
    std::string name(local), uri(ns);
    xmlChar* v = ns.empty() ? xmlGetNoNsProp(N(node_), X(name.c_str()))
                            : xmlGetNsProp(N(node_), X(name.c_str()), X(uri.c_str()));
    if (!v)
        return std::nullopt;
    std::string out(V(v));
    xmlFree(v);
    return out;
}

// Prefixes are looked up among the declarations in scope at this node, so the same text can mean
// different names elsewhere in the tree. The optional counter lets a caller refuse a list instead
// of quietly losing entries.
std::vector<QName> XmlNode::TextAsQNames(std::size_t* unresolved) const {
    std::vector<QName> out;
    if (unresolved)
        *unresolved = 0;
    if (!node_)
        return out;
    for (const std::string& token : detail::SplitWords(Text())) {
        // The split is at the first colon: "a:b" gives prefix "a" and local "b", while "b" alone
        // has an empty prefix and is looked up in the default namespace.
        auto colon = token.find(':');
        std::string prefix = colon == std::string::npos ? std::string() : token.substr(0, colon);
        std::string local = colon == std::string::npos ? token : token.substr(colon + 1);
        xmlNsPtr nsp =
            xmlSearchNs(N(node_)->doc, N(node_), prefix.empty() ? nullptr : X(prefix.c_str()));
        // "a:" is counted for its empty local name, and "a:b" when "a" is undeclared. An
        // unprefixed name with no default namespace is kept, with an empty namespace.
        if (local.empty() || (!nsp && !prefix.empty())) {
            if (unresolved)
                ++*unresolved;
            continue;
        }
        out.push_back({nsp ? std::string(V(nsp->href)) : std::string(), local});
    }
    return out;
}

// ---- XmlDocument ----

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() {
    if (doc_)
        xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
}
XmlDocument::XmlDocument(XmlDocument&& o) noexcept : doc_(std::exchange(o.doc_, nullptr)) {}
XmlDocument& XmlDocument::operator=(XmlDocument&& o) noexcept {
    // Without this test a self-move would free the tree and then keep the pointer to it.
    if (this != &o) {
        if (doc_)
            xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
        doc_ = std::exchange(o.doc_, nullptr);
    }
    return *this;
}

bool XmlDocument::Parse(std::string_view bytes, std::string& error, std::size_t maxBytes) {
    InitOnce();
    // The old tree goes before any check, so a failed parse leaves Root() null instead of showing
    // the previous document.
    if (doc_) {
        xmlFreeDoc(static_cast<xmlDocPtr>(doc_));
        doc_ = nullptr;
    }
    // Checked before the parser does any work. The size is cast to int further down, so maxBytes
    // has to stay within that range.
    if (bytes.size() > maxBytes) {
        error = "XML document of " + std::to_string(bytes.size()) + " bytes is larger than " +
                std::to_string(maxBytes);
        return false;
    }
    if (bytes.empty()) {
        error = "empty XML document";
        return false;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) {
        error = "out of memory";
        return false;
    }
    DoctypeGuard guard;
    ctxt->_private = &guard;
    ctxt->sax->internalSubset = RefuseDoctype;
    // No network, no entity substitution (XML_PARSE_NOENT is deliberately absent), no DTD
    // loading or validation, no XInclude; errors are kept, not printed.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                      nullptr, options);
    // The context owns the error text, so message and line are copied out before it is freed.
    std::string message;
    if (ctxt->lastError.message)
        message = Trim(ctxt->lastError.message);
    int line = ctxt->lastError.line;
    xmlFreeParserCtxt(ctxt);
    // Tested before the null check, as a stopped parse would otherwise be reported as malformed
    // XML. A partial tree may exist and is freed here.
    if (guard.seen) {
        if (doc)
            xmlFreeDoc(doc);
        error = "XML document with a DOCTYPE refused";
        return false;
    }
    if (!doc) {
        error = "malformed XML" + (message.empty()
                                       ? std::string()
                                       : " (line " + std::to_string(line) + ": " + message + ")");
        return false;
    }
    if (!xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        error = "XML document without a root element";
        return false;
    }
    doc_ = doc;
    return true;
}

XmlNode XmlDocument::Root() const {
    return doc_ ? XmlNode(xmlDocGetRootElement(static_cast<xmlDocPtr>(doc_))) : XmlNode();
}

// ---- XmlWriter ----

struct XmlWriter::Impl {
    xmlBufferPtr buffer = nullptr;
    xmlTextWriterPtr writer = nullptr;
    std::vector<std::pair<std::string, std::string>> extra; // prefix, uri
    bool started = false;
    int depth = 0;

    // The built-in table is searched before the declared extras, so declaring another prefix for a
    // known URI does not change the one used. Empty means that no prefix is known.
    std::string Prefix(std::string_view uri) const {
        for (const auto& k : ns::kKnown)
            if (k.uri == uri)
                return std::string(k.prefix);
        for (const auto& [p, u] : extra)
            if (u == uri)
                return p;
        return {};
    }
};

XmlWriter::XmlWriter() : impl_(std::make_unique<Impl>()) {
    InitOnce();
    impl_->buffer = xmlBufferCreate();
    impl_->writer = xmlNewTextWriterMemory(impl_->buffer, 0);
    xmlTextWriterStartDocument(impl_->writer, "1.0", "UTF-8", nullptr);
}

XmlWriter::~XmlWriter() {
    // The writer goes first because freeing it can still flush output into the buffer.
    if (impl_->writer)
        xmlFreeTextWriter(impl_->writer);
    if (impl_->buffer)
        xmlBufferFree(impl_->buffer);
}

// Only records the pair. It has to come before the first Start, which is where the declarations
// are written.
void XmlWriter::Declare(std::string prefix, std::string uri) {
    impl_->extra.emplace_back(std::move(prefix), std::move(uri));
}

XmlWriter& XmlWriter::Start(std::string_view nsUri, std::string_view local) {
    std::string prefix = impl_->Prefix(nsUri);
    std::string name = prefix.empty() ? std::string(local) : prefix + ":" + std::string(local);
    xmlTextWriterStartElement(impl_->writer, X(name.c_str()));
    if (!impl_->started) {
        impl_->started = true;
        for (const auto& k : ns::kKnown) {
            std::string attr = "xmlns:" + std::string(k.prefix);
            std::string uri(k.uri);
            xmlTextWriterWriteAttribute(impl_->writer, X(attr.c_str()), X(uri.c_str()));
        }
        for (const auto& [p, u] : impl_->extra) {
            std::string attr = "xmlns:" + p;
            xmlTextWriterWriteAttribute(impl_->writer, X(attr.c_str()), X(u.c_str()));
        }
        // A root element whose URI has no prefix makes that URI the default namespace. Later
        // elements get no declaration of their own, so their URIs need a known or declared prefix.
        if (prefix.empty() && !nsUri.empty()) {
            std::string uri(nsUri);
            xmlTextWriterWriteAttribute(impl_->writer, X("xmlns"), X(uri.c_str()));
        }
    }
    ++impl_->depth;
    return *this;
}

// Must follow Start before any text or child, while the start tag is still open. libxml2 escapes
// the value; XmlSafe only settles which characters may appear.
XmlWriter& XmlWriter::Attribute(std::string_view local, std::string_view value) {
    std::string n(local), v = XmlSafe(value);
    xmlTextWriterWriteAttribute(impl_->writer, X(n.c_str()), X(v.c_str()));
    return *this;
}

XmlWriter& XmlWriter::Text(std::string_view text) {
    std::string t = XmlSafe(text);
    xmlTextWriterWriteString(impl_->writer, X(t.c_str()));
    return *this;
}

XmlWriter& XmlWriter::End() {
    // An End without an open element does nothing. The full form writes a separate end tag even
    // when the element is empty.
    if (impl_->depth > 0) {
        xmlTextWriterFullEndElement(impl_->writer);
        --impl_->depth;
    }
    return *this;
}

XmlWriter& XmlWriter::Element(std::string_view nsUri, std::string_view local,
                              std::string_view text) {
    return Start(nsUri, local).Text(text).End();
}

// For names carried inside text, such as type lists. It uses the same lookup as Start, so the
// prefix agrees with what the root declares.
std::string XmlWriter::Prefixed(const QName& name) const {
    std::string prefix = impl_->Prefix(name.ns);
    return prefix.empty() ? name.local : prefix + ":" + name.local;
}

std::string XmlWriter::Finish() {
    while (impl_->depth > 0)
        End();
    xmlTextWriterEndDocument(impl_->writer);
    // Pushes pending output into the buffer, which is read directly below.
    xmlTextWriterFlush(impl_->writer);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(impl_->buffer)),
                       static_cast<std::size_t>(xmlBufferLength(impl_->buffer)));
}

} // namespace ostrada::wsd
