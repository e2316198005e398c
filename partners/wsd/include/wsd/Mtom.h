// MTOM/XOP: the multipart/related body of a RetrieveImageResponse. The reader is streaming: fed
// the body in chunks of any size as they arrive, it hands over the root XML part (bounded) whole
// and then every further part's bytes to a callback as they come, never holding a binary part.
// The writer produces the same layout (root part, then the binary part written piece by piece).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::wsd {

// The boundary parameter of a Content-Type "multipart/related; ... boundary=..." (quoted or
// not). False with error when the type is not multipart/related, has no boundary, or the boundary
// is empty, longer than 70 characters or holds characters a boundary may not.
bool BoundaryFromContentType(std::string_view contentType, std::string& boundary,
                             std::string& error);

struct MtomLimits {
    std::size_t maxRootBytes = 1024 * 1024; // the XML root part
    std::size_t maxHeaderBytes = 8 * 1024;  // the headers of one part
    std::size_t maxParts = 16;              // parts in the body
};

// The headers of one part that matter here.
struct MtomPart {
    std::string contentId; // without the angle brackets
    std::string contentType;
};

// Callbacks; each returns false to stop the reader (Feed then fails with "stopped").
struct MtomHandler {
    // The root part (the first part), whole.
    std::function<bool(const MtomPart& part, std::string_view xml)> onRoot;
    // A further part begins.
    std::function<bool(const MtomPart& part)> onPartBegin;
    // Bytes of the current further part, in order, split anyhow.
    std::function<bool(const std::uint8_t* data, std::size_t size)> onPartData;
    // The current further part ended.
    std::function<bool()> onPartEnd;
};

// Not thread-safe. After an error every further call fails with the same error.
class MtomReader {
public:
    MtomReader(std::string boundary, MtomHandler handler, MtomLimits limits = {});
    ~MtomReader();
    MtomReader(const MtomReader&) = delete;
    MtomReader& operator=(const MtomReader&) = delete;

    // Feeds the next bytes of the body. False (and Error()) on malformed input, a limit passed,
    // or a callback that asked to stop.
    bool Feed(const void* data, std::size_t size);
    // The body ended: true only when the closing boundary was seen.
    bool Finish();
    const std::string& Error() const;
    // True once the closing boundary has been read.
    bool Complete() const;

private:
    struct Impl;
    Impl* impl_;
};

// Writes a multipart/related body: the root part (application/xop+xml, SOAP 1.2), then each
// binary part's headers, its bytes in as many pieces as wanted, and the closing delimiter. The
// strings returned are what to send, in order.
class MtomWriter {
public:
    // boundary empty: a random one.
    explicit MtomWriter(std::string boundary = {});
    const std::string& Boundary() const { return boundary_; }
    // The HTTP Content-Type of the body, naming the root part's Content-ID.
    std::string ContentType(std::string_view rootContentId) const;
    // The first delimiter, the root part's headers and its XML.
    std::string RootPart(std::string_view rootContentId, std::string_view xml) const;
    // The delimiter and headers of a binary part; its bytes follow as they are.
    std::string BinaryPartHeader(std::string_view contentId,
                                 std::string_view contentType = "application/binary") const;
    // The closing delimiter.
    std::string Closing() const;

private:
    std::string boundary_;
};

} // namespace ostrada::wsd
