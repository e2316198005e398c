/*
 * Reads and writes multipart/related bodies in which an XML root part is followed by binary parts.
 * A receiver gets the boundary with BoundaryFromContentType, gives it to an MtomReader, passes the
 * body to Feed in pieces of any size and calls Finish at the end. The reader is a state machine
 * over a buffer of unread bytes: it collects the root and hands it over whole, but streams later
 * parts to the callbacks as they come. MtomWriter makes the text around the payloads, and the
 * caller sends the pieces in order.
 */
#include "wsd/Mtom.h"

#include "platform/text.h"

#include "wsd/Soap.h"

#include <algorithm>
#include <cctype>

namespace ostrada::wsd {
namespace {

std::string_view TrimView(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The cast is needed because isalnum is undefined for negative char values. Space is in the set,
// since a boundary may hold one inside; the caller refuses it at the end.
bool BoundaryChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// "<id>" -> "id".
std::string StripAngles(std::string_view v) {
    v = TrimView(v);
    if (v.size() >= 2 && v.front() == '<' && v.back() == '>')
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

} // namespace

// Walks the parameters one by one, so that a "boundary=" inside another quoted value is not
// mistaken for the real one. On failure boundary is left empty and error says why.
bool BoundaryFromContentType(std::string_view ct, std::string& boundary, std::string& error) {
    boundary.clear();
    auto semi = ct.find(';');
    if (platform::AsciiLower(TrimView(ct.substr(0, semi))) != "multipart/related") {
        error = "not a multipart/related body: " + std::string(ct.substr(0, 64));
        return false;
    }
    // i stands on the ';' before the next parameter, or is npos when none is left; a type without
    // parameters skips the loop.
    std::size_t i = semi;
    while (i != std::string_view::npos && i < ct.size()) {
        ++i; // past ';'
        auto eq = ct.find('=', i);
        if (eq == std::string_view::npos)
            break;
        std::string name = platform::AsciiLower(TrimView(ct.substr(i, eq - i)));
        std::size_t v = eq + 1;
        while (v < ct.size() && (ct[v] == ' ' || ct[v] == '\t'))
            ++v;
        std::string value;
        if (v < ct.size() && ct[v] == '"') {
            std::size_t e = v + 1;
            while (e < ct.size() && ct[e] != '"') {
                if (ct[e] == '\\' && e + 1 < ct.size())
                    ++e;
                value += ct[e++];
            }
            if (e >= ct.size()) {
                error = "unterminated quoted parameter in Content-Type";
                return false;
            }
            // The search starts at the closing quote, so a ';' in the value does not split it:
            // after type="a;b"; boundary=x the walk goes on at boundary.
            i = ct.find(';', e);
        } else {
            auto e = ct.find(';', v);
            value = std::string(TrimView(ct.substr(v, e == std::string_view::npos ? e : e - v)));
            i = e;
        }
        if (name == "boundary") {
            boundary = value;
            break;
        }
    }
    if (boundary.empty()) {
        error = "multipart/related without a boundary";
        return false;
    }
    if (boundary.size() > 70 || boundary.back() == ' ' ||
        !std::all_of(boundary.begin(), boundary.end(), BoundaryChar)) {
        error = "invalid multipart boundary";
        boundary.clear();
        return false;
    }
    return true;
}

// ---- reader ----

struct MtomReader::Impl {
    // Preamble leads to AfterDelimiter, then Headers, Body and back to AfterDelimiter for each
    // part, until a delimiter followed by "--" leads to Done. Done and Failed are final.
    enum class State { Preamble, AfterDelimiter, Headers, Body, Done, Failed };

    std::string delimiter; // "\r\n--" + boundary
    MtomHandler handler;
    MtomLimits limits;
    State state = State::Preamble;
    std::string pending; // bytes not yet consumed
    std::string root;    // the root part while it is read
    MtomPart part;
    // Counts parts begun, so 1 means that the root is being read and higher values a binary part.
    std::size_t parts = 0;
    std::string error;

    // Keeps the first error and returns false, so that callers can return its result directly.
    // After it pending is empty, and offsets or views into it must not be used.
    bool Fail(std::string message) {
        if (state != State::Failed)
            error = std::move(message);
        state = State::Failed;
        pending.clear();
        return false;
    }

    bool ParseHeaders(std::string_view block) {
        part = MtomPart();
        std::size_t pos = 0;
        while (pos < block.size()) {
            auto eol = block.find("\r\n", pos);
            if (eol == std::string_view::npos)
                eol = block.size();
            std::string_view line = block.substr(pos, eol - pos);
            pos = eol + 2;
            if (line.empty())
                continue;
            auto colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0)
                return Fail("malformed part header line");
            std::string name = platform::AsciiLower(TrimView(line.substr(0, colon)));
            std::string_view value = TrimView(line.substr(colon + 1));
            if (name == "content-id")
                part.contentId = StripAngles(value);
            if (name == "content-type")
                part.contentType = std::string(value);
        }
        return true;
    }

    // Hands body bytes of the current part on (root: kept, bounded; others: the callback).
    bool Emit(std::string_view bytes) {
        if (bytes.empty())
            return true;
        if (parts == 1) {
            // Checked before appending, so the stored root never exceeds the limit.
            if (root.size() + bytes.size() > limits.maxRootBytes)
                return Fail("root XML part larger than " + std::to_string(limits.maxRootBytes) +
                            " bytes");
            root.append(bytes);
            return true;
        }
        if (handler.onPartData &&
            !handler.onPartData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
            return Fail("stopped");
        return true;
    }

    bool EndPart() {
        if (parts == 1) {
            if (handler.onRoot && !handler.onRoot(part, root))
                return Fail("stopped");
            // The root may be large and is no longer needed, so its memory is given up before the
            // binary parts come.
            root.clear();
            root.shrink_to_fit();
            return true;
        }
        if (handler.onPartEnd && !handler.onPartEnd())
            return Fail("stopped");
        return true;
    }

    // Consumes as much of pending as the state allows. False on failure.
    bool Run() {
        std::size_t off = 0;
        bool ok = true;
        // Another round is worth it only after a change of state. Without one, the bytes left over
        // wait in pending for the next Feed.
        for (bool progress = true; progress && ok;) {
            progress = false;
            std::string_view rest(pending.data() + off, pending.size() - off);
            switch (state) {
            case State::Preamble: {
                auto p = rest.find(delimiter);
                if (p == std::string_view::npos) {
                    // Keep only what could still start the delimiter.
                    if (rest.size() >= delimiter.size())
                        off += rest.size() - delimiter.size() + 1;
                    break;
                }
                off += p + delimiter.size();
                state = State::AfterDelimiter;
                progress = true;
                break;
            }
            case State::AfterDelimiter: {
                auto eol = rest.find("\r\n");
                if (eol == std::string_view::npos) {
                    // The body may end right after the closing "--", so no line break is waited
                    // for.
                    if (rest.size() >= 2 && rest.substr(0, 2) == "--") {
                        state = State::Done;
                        off = pending.size();
                        break;
                    }
                    // Ends the wait for a line break, so that pending cannot grow without bound
                    // here.
                    if (rest.size() > 256)
                        ok = Fail("malformed multipart delimiter line");
                    break;
                }
                std::string_view line = rest.substr(0, eol);
                off += eol + 2;
                if (line.substr(0, 2) == "--") {
                    state = State::Done;
                    off = pending.size(); // the epilogue is ignored
                    break;
                }
                if (!TrimView(line).empty()) {
                    ok = Fail("malformed multipart delimiter line");
                    break;
                }
                if (++parts > limits.maxParts) {
                    ok = Fail("more than " + std::to_string(limits.maxParts) + " parts");
                    break;
                }
                state = State::Headers;
                progress = true;
                break;
            }
            case State::Headers: {
                std::size_t end = std::string_view::npos, skip = 0;
                // A part without headers has just one line break here, the one of the blank line.
                if (rest.substr(0, 2) == "\r\n") {
                    end = 0;
                    skip = 2;
                } else if (auto p = rest.find("\r\n\r\n"); p != std::string_view::npos) {
                    end = p;
                    skip = 4;
                }
                // The 4 below leaves room for the blank line's own bytes: with a limit of 100, a
                // full block of 100 and 3 bytes of "\r\n\r\n" still wait.
                if (end == std::string_view::npos || end > limits.maxHeaderBytes) {
                    if (rest.size() > limits.maxHeaderBytes + 4)
                        ok = Fail("part headers larger than " +
                                  std::to_string(limits.maxHeaderBytes) + " bytes");
                    break;
                }
                if (!ParseHeaders(rest.substr(0, end))) {
                    ok = false;
                    break;
                }
                off += end + skip;
                // The first part has to be the root. "application/xop+xml" passes; the search for
                // "xml" is case-sensitive.
                if (parts == 1 && part.contentType.find("xml") == std::string::npos) {
                    ok = Fail("the first part is not XML: " + part.contentType.substr(0, 64));
                    break;
                }
                if (parts > 1 && handler.onPartBegin && !handler.onPartBegin(part)) {
                    ok = Fail("stopped");
                    break;
                }
                state = State::Body;
                progress = true;
                break;
            }
            case State::Body: {
                auto p = rest.find(delimiter);
                if (p == std::string_view::npos) {
                    // Bytes that could be the start of a delimiter are held back, so that its line
                    // break does not leak into the part. With a delimiter of 6 bytes and 10 at
                    // hand, 5 go out and 5 wait.
                    std::size_t safe =
                        rest.size() >= delimiter.size() ? rest.size() - delimiter.size() + 1 : 0;
                    ok = Emit(rest.substr(0, safe));
                    off += safe;
                    break;
                }
                ok = Emit(rest.substr(0, p)) && EndPart();
                if (!ok)
                    break;
                off += p + delimiter.size();
                state = State::AfterDelimiter;
                progress = true;
                break;
            }
            case State::Done:
                off = pending.size();
                break;
            case State::Failed:
                return false;
            }
        }
        if (!ok)
            return false;
        pending.erase(0, off);
        return true;
    }
};

MtomReader::MtomReader(std::string boundary, MtomHandler handler, MtomLimits limits)
    : impl_(new Impl) {
    // The body may begin with the delimiter itself: read it as if a line break came first.
    impl_->delimiter = "\r\n--" + boundary;
    impl_->pending = "\r\n";
    impl_->handler = std::move(handler);
    impl_->limits = limits;
    // An empty boundary would make "\r\n--" the delimiter, and a line starting with two dashes
    // would then end a part.
    if (boundary.empty())
        impl_->Fail("empty multipart boundary");
}

MtomReader::~MtomReader() {
    delete impl_;
}

bool MtomReader::Feed(const void* data, std::size_t size) {
    if (impl_->state == Impl::State::Failed)
        return false;
    if (impl_->state == Impl::State::Done)
        return true;
    impl_->pending.append(static_cast<const char*>(data), size);
    return impl_->Run();
}

// Call it after the last Feed: a body cut short shows only here, as a missing closing delimiter.
bool MtomReader::Finish() {
    if (impl_->state == Impl::State::Failed)
        return false;
    if (impl_->state != Impl::State::Done)
        return impl_->Fail(impl_->parts == 0 ? "no multipart delimiter in the body"
                                             : "body ended before the closing boundary");
    return true;
}

const std::string& MtomReader::Error() const {
    return impl_->error;
}
bool MtomReader::Complete() const {
    return impl_->state == Impl::State::Done;
}

// ---- writer ----

MtomWriter::MtomWriter(std::string boundary)
    : boundary_(boundary.empty() ? "MIMEBoundary" + RandomToken(16) : std::move(boundary)) {}

// rootContentId must be the same as the one given to RootPart, since start names the root by it.
std::string MtomWriter::ContentType(std::string_view rootContentId) const {
    return "multipart/related; type=\"application/xop+xml\"; boundary=\"" + boundary_ +
           "\"; start=\"<" + std::string(rootContentId) +
           ">\"; start-info=\"application/soap+xml\"";
}

// The final line break belongs to the next delimiter, as BinaryPartHeader starts straight with
// "--".
std::string MtomWriter::RootPart(std::string_view rootContentId, std::string_view xml) const {
    return "--" + boundary_ +
           "\r\nContent-Type: application/xop+xml; charset=UTF-8; "
           "type=\"application/soap+xml\"\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <" +
           std::string(rootContentId) + ">\r\n\r\n" + std::string(xml) + "\r\n";
}

// The raw bytes follow this text directly. It has no leading line break, so after another binary
// part the caller sends "\r\n" first.
std::string MtomWriter::BinaryPartHeader(std::string_view contentId,
                                         std::string_view contentType) const {
    return "--" + boundary_ + "\r\nContent-Type: " + std::string(contentType) +
           "\r\nContent-Transfer-Encoding: binary\r\nContent-ID: <" + std::string(contentId) +
           ">\r\n\r\n";
}

// The leading line break ends the data of the last part and does not belong to it.
std::string MtomWriter::Closing() const {
    return "\r\n--" + boundary_ + "--\r\n";
}

} // namespace ostrada::wsd
