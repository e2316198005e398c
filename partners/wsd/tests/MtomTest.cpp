// The MTOM reader on bodies split every way (whole, one byte at a time, random cuts), against
// what the writer produced; the boundary from the Content-Type; malformed bodies refused.
#include "wsd/Mtom.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrada::wsd {
namespace {

// What one reader reported through the callbacks of Collector(). parts[i] and data[i] belong to
// the same part; ends counts the parts that were closed, and largestChunk is the longest piece
// handed over at once.
struct Collected {
    std::string rootId, rootType, root;
    std::vector<MtomPart> parts;
    std::vector<std::string> data;
    int ends = 0;
    std::size_t largestChunk = 0;
};

// The callbacks keep a reference to c, so it must outlive the reader; the tests therefore declare
// it first. Each returns true, which tells the reader to go on.
MtomHandler Collector(Collected& c) {
    MtomHandler h;
    h.onRoot = [&c](const MtomPart& p, std::string_view xml) {
        c.rootId = p.contentId;
        c.rootType = p.contentType;
        // The callback gets only a view of the XML, so the text is copied to be there after the
        // callback has returned.
        c.root = std::string(xml);
        return true;
    };
    h.onPartBegin = [&c](const MtomPart& p) {
        c.parts.push_back(p);
        // Opens an empty entry that onPartData appends to through back(). This relies on
        // onPartBegin coming before any data, and keeps a part without data in step with parts.
        c.data.emplace_back();
        return true;
    };
    h.onPartData = [&c](const std::uint8_t* d, std::size_t n) {
        c.data.back().append(reinterpret_cast<const char*>(d), n);
        c.largestChunk = std::max(c.largestChunk, n);
        return true;
    };
    h.onPartEnd = [&c] {
        ++c.ends;
        return true;
    };
    return h;
}

// Bytes that look like the delimiter's start in many places, and every byte value.
std::string Image(std::size_t size, const std::string& boundary) {
    // The fixed seed makes the same bytes for the same size and boundary, so a failure can be
    // repeated.
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < size) {
        switch (rng() % 5) {
        case 0: // a delimiter cut short (never the whole one: the boundary is not in the data)
            // The cut is at most boundary.size() - 1 characters long, so at least one is missing,
            // and the \x01 after it keeps the following bytes from completing the delimiter by
            // chance.
            s += "\r\n--" + boundary.substr(0, rng() % boundary.size()) + '\x01';
            break;
        case 1:
            s += "\r\n-";
            break;
        default:
            s += static_cast<char>(rng() & 0xff);
        }
    }
    // The last round may go past the wanted size by part of a delimiter, so the surplus is cut
    // off.
    s.resize(size);
    return s;
}

const std::string kXml =
    "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<s:Body><x/></s:Body></s:Envelope>";

struct Body {
    std::string contentType, bytes, image;
    std::string boundary;
};

// Builds a complete multipart body and keeps the image and boundary beside it for comparison. The
// image is made from the writer's own boundary, so its near misses imitate the very delimiter the
// reader looks for. With preamble set, there is text before the first delimiter and after the
// closing one, and the reader must report neither.
Body MakeBody(std::size_t imageSize, bool preamble = false) {
    MtomWriter w;
    Body b;
    b.boundary = w.Boundary();
    b.image = Image(imageSize, w.Boundary());
    b.contentType = w.ContentType("root@ostrada");
    b.bytes = (preamble ? "This is a preamble.\r\n" : "") + w.RootPart("root@ostrada", kXml) +
              w.BinaryPartHeader("image@ostrada", "image/jpeg") + b.image + w.Closing() +
              (preamble ? "epilogue" : "");
    return b;
}

void ExpectWhole(const Collected& c, const Body& b, const char* how) {
    EXPECT_EQ(c.rootId, "root@ostrada") << how;
    EXPECT_NE(c.rootType.find("application/xop+xml"), std::string::npos) << how;
    EXPECT_EQ(c.root, kXml) << how;
    // An ASSERT because the lines below index the first entry. It leaves only this helper, not the
    // calling test.
    ASSERT_EQ(c.parts.size(), 1u) << how;
    EXPECT_EQ(c.parts[0].contentId, "image@ostrada") << how;
    EXPECT_EQ(c.parts[0].contentType, "image/jpeg") << how;
    // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not thousands of
    // binary bytes.
    EXPECT_TRUE(c.data[0] == b.image)
        << how << ": " << c.data[0].size() << " bytes of " << b.image.size();
    EXPECT_EQ(c.ends, 1) << how;
}

TEST(Mtom, EverySplitGivesTheSameParts) {
    for (bool preamble : {false, true}) {
        Body b = MakeBody(20000, preamble);
        std::string boundary, error;
        // The reader gets the boundary found in the header, as a receiver would, and not the one
        // the writer kept.
        ASSERT_TRUE(BoundaryFromContentType(b.contentType, boundary, error)) << error;
        EXPECT_EQ(boundary, b.boundary);

        {
            Collected c;
            MtomReader r(boundary, Collector(c));
            ASSERT_TRUE(r.Feed(b.bytes.data(), b.bytes.size())) << r.Error();
            ASSERT_TRUE(r.Finish()) << r.Error();
            ExpectWhole(c, b, "whole");
        }
        {
            Collected c;
            MtomReader r(boundary, Collector(c));
            // Every delimiter, header line and line break is split at every possible place, so the
            // reader has to carry its state from one call to the next.
            for (char ch : b.bytes)
                ASSERT_TRUE(r.Feed(&ch, 1)) << r.Error();
            ASSERT_TRUE(r.Finish()) << r.Error();
            ExpectWhole(c, b, "byte by byte");
        }
        // One generator serves all 50 rounds, so each has other cuts, yet the whole run repeats
        // exactly.
        std::mt19937 rng(42);
        for (int round = 0; round < 50; ++round) {
            Collected c;
            MtomReader r(boundary, Collector(c));
            std::size_t pos = 0;
            while (pos < b.bytes.size()) {
                // Between 1 and 3000 bytes, but no more than are left, so the last piece ends with
                // the body.
                std::size_t n = std::min<std::size_t>(1 + rng() % 3000, b.bytes.size() - pos);
                ASSERT_TRUE(r.Feed(b.bytes.data() + pos, n)) << r.Error();
                pos += n;
            }
            ASSERT_TRUE(r.Finish()) << r.Error();
            ExpectWhole(c, b, "random cuts");
        }
    }
}

TEST(Mtom, BinaryPartIsStreamedNotHeld) {
    Body b = MakeBody(4 << 20);
    Collected c;
    MtomLimits limits;
    // Far less than the 4 MiB image: the limit is for the root part and must not stop a binary
    // part.
    limits.maxRootBytes = 4096;
    MtomReader r(b.boundary, Collector(c), limits);
    const std::size_t chunk = 16384;
    for (std::size_t pos = 0; pos < b.bytes.size(); pos += chunk)
        ASSERT_TRUE(r.Feed(b.bytes.data() + pos, std::min(chunk, b.bytes.size() - pos)))
            << r.Error();
    ASSERT_TRUE(r.Finish());
    ExpectWhole(c, b, "large");
    // Each callback hands on about one fed chunk: the part is never gathered.
    EXPECT_LE(c.largestChunk, chunk + 128);
}

TEST(Mtom, CallbackCanStop) {
    Body b = MakeBody(1000);
    Collected c;
    MtomHandler h = Collector(c);
    h.onPartData = [](const std::uint8_t*, std::size_t) { return false; };
    MtomReader r(b.boundary, h);
    EXPECT_FALSE(r.Feed(b.bytes.data(), b.bytes.size()));
    EXPECT_EQ(r.Error(), "stopped");
    // Once stopped, the reader stays stopped: more input is refused and Finish() cannot turn the
    // result into a success.
    EXPECT_FALSE(r.Feed("x", 1));
    EXPECT_FALSE(r.Finish());
}

TEST(Mtom, MalformedBodiesAreRefused) {
    Body b = MakeBody(100);
    // A short fixed boundary, so that the bodies written by hand below can contain "--B"
    // literally.
    MtomWriter w("B");
    const std::string root = w.RootPart("r", kXml);
    const struct {
        const char* name;
        std::string boundary;
        std::string bytes;
        // An empty pair of braces takes the defaults. In the other cases the first number limits
        // the root's bytes, the second the header bytes and the third the parts. The root counts
        // as a part: with a limit of 2, the root and two binary parts are one too many.
        MtomLimits limits;
        const char* errorPart;
    } cases[] = {
        {"no delimiter", "B", "just text", {}, "no multipart delimiter"},
        {"no closing", "B", root + w.BinaryPartHeader("i") + "abc", {}, "before the closing"},
        {"truncated root", "B", root.substr(0, 40), {}, "before the closing"},
        {"garbage after delimiter",
         "B",
         "--Bxyz\r\n\r\n" + kXml + w.Closing(),
         {},
         "malformed multipart delimiter"},
        {"header line without colon",
         "B",
         "--B\r\nContent-Type application/xop+xml\r\n\r\n",
         {},
         "malformed part header"},
        {"first part not xml",
         "B",
         "--B\r\nContent-Type: image/jpeg\r\n\r\nxx" + w.Closing(),
         {},
         "not XML"},
        {"root too large", "B", root + w.Closing(), {64, 8192, 16}, "root XML part larger"},
        {"headers too large",
         "B",
         "--B\r\nContent-Type: application/xop+xml\r\nX: " + std::string(200, 'h') + "\r\n\r\n",
         {1024, 100, 16},
         "part headers larger"},
        {"too many parts",
         "B",
         root + w.BinaryPartHeader("1") + "a" + "\r\n" + w.BinaryPartHeader("2") + "b" +
             w.Closing(),
         {1024, 1024, 2},
         "more than 2 parts"},
        {"empty boundary", "", b.bytes, {}, "empty multipart boundary"},
    };
    for (const auto& c : cases) {
        Collected got;
        MtomReader r(c.boundary, Collector(got), c.limits);
        // Some faults show while feeding, others only when the input ends, such as a missing
        // closing delimiter. The && accepts either, and skips Finish() once Feed() has failed.
        bool ok = r.Feed(c.bytes.data(), c.bytes.size()) && r.Finish();
        EXPECT_FALSE(ok) << c.name;
        EXPECT_NE(r.Error().find(c.errorPart), std::string::npos) << c.name << ": " << r.Error();
    }
}

TEST(Mtom, BoundaryFromContentTypeTable) {
    // Among the accepted values are a type and a parameter name in other letter case, a quoted
    // boundary with a space inside, and a semicolon within a quoted start value, which must not
    // end that parameter.
    const struct {
        const char* contentType;
        const char* boundary; // nullptr: refused
    } cases[] = {
        {"multipart/related; type=\"application/xop+xml\"; boundary=\"uuid:1234-ab\"; "
         "start=\"<root>\"",
         "uuid:1234-ab"},
        {"Multipart/Related;boundary=MIME_boundary;type=\"application/xop+xml\"", "MIME_boundary"},
        {"multipart/related; start=\"<a;b>\"; boundary=x", "x"},
        {"multipart/related; BOUNDARY=\"with space\"", "with space"},
        {"multipart/mixed; boundary=x", nullptr},
        {"application/soap+xml", nullptr},
        {"multipart/related; type=x", nullptr},
        {"multipart/related; boundary=\"\"", nullptr},
        {"multipart/related; boundary=\"unterminated", nullptr},
        {"multipart/related; boundary=\"trailing \"", nullptr},
        {"multipart/related; boundary=bad<char>", nullptr},
    };
    for (const auto& c : cases) {
        std::string b, error;
        bool ok = BoundaryFromContentType(c.contentType, b, error);
        if (c.boundary) {
            EXPECT_TRUE(ok) << c.contentType << ": " << error;
            EXPECT_EQ(b, c.boundary) << c.contentType;
        } else {
            EXPECT_FALSE(ok) << c.contentType;
            // Each refusal has to come with a reason, though its wording is left open.
            EXPECT_FALSE(error.empty()) << c.contentType;
        }
    }
    std::string b, error;
    // RFC 2046 allows a boundary of up to 70 characters, so 71 is the first length to be refused.
    EXPECT_FALSE(
        BoundaryFromContentType("multipart/related; boundary=" + std::string(71, 'a'), b, error));
}

} // namespace
} // namespace ostrada::wsd
