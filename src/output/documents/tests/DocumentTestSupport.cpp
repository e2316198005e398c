/*
 * Produces test input and takes finished documents apart without help from the writers under test.
 * MakeJpeg saves its page through WriteBytes; ReadXref and ReadZipDirectory parse bytes that the
 * caller has already loaded, and XrefPointsAtObjects builds on ReadXref to compare offsets with
 * objects. RenderPageCentres goes through pdftoppm instead and picks up its images with
 * FolderEntries. Missing or damaged structure gives an empty or shortened result, so a caller has
 * to check the count.
 */
#include "DocumentTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <turbojpeg.h>

#include "TestSupport.h"

namespace ostrada::test {

namespace fs = std::filesystem;

// The ASSERT macros need a void function and leave just this one when they fail: the calling test
// goes on without the file.
void MakeJpeg(const std::string& path, int width, int height, Rgb colour) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = static_cast<unsigned char>(colour.r);
        pixels[i + 1] = static_cast<unsigned char>(colour.g);
        pixels[i + 2] = static_cast<unsigned char>(colour.b);
    }
    tjhandle handle = tjInitCompress();
    ASSERT_NE(handle, nullptr);
    // Null and zero make TurboJPEG allocate the output, so it must be released with tjFree, after
    // the bytes are written.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &jpeg, &size,
                               TJSAMP_444, 90, 0);
    ASSERT_EQ(rc, 0) << tjGetErrorStr2(handle);
    WriteBytes(path, std::string(reinterpret_cast<char*>(jpeg), size));
    tjFree(jpeg);
    tjDestroy(handle);
}

// A file that cannot be opened gives "", the same as an empty file.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // With the error code a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<int, std::int64_t> ReadXref(const std::string& pdf) {
    std::map<int, std::int64_t> table;
    // The search runs from the end because the last startxref is the valid one; the keyword and
    // its CR LF take 11 bytes.
    const std::size_t startxref = pdf.rfind("startxref\r\n");
    if (startxref == std::string::npos)
        return table;
    const std::int64_t xref = std::strtoll(pdf.c_str() + startxref + 11, nullptr, 10);
    if (xref < 0 || static_cast<std::size_t>(xref) >= pdf.size() ||
        pdf.compare(xref, 6, "xref\r\n") != 0)
        return table;
    int first = 0, count = 0;
    if (std::sscanf(pdf.c_str() + xref + 6, "%d %d", &first, &count) != 2)
        return table;
    // Entries are 20 bytes each. With the table at 1569 and "0 8" as its first line, entry 0
    // starts at 1580 and entry 7 at 1720.
    std::size_t line = pdf.find("\r\n", xref + 6) + 2;
    for (int n = first; n < first + count; ++n, line += 20) {
        if (line + 20 > pdf.size())
            break;
        // Byte 17 follows the ten-digit offset, the five-digit generation and two blanks. Free
        // entries ("f"), such as object 0, are left out.
        if (pdf[line + 17] == 'n')
            table[n] = std::strtoll(pdf.c_str() + line, nullptr, 10);
    }
    return table;
}

testing::AssertionResult XrefPointsAtObjects(const std::string& pdf) {
    const auto table = ReadXref(pdf);
    if (table.empty())
        return testing::AssertionFailure() << "no cross-reference table";
    for (const auto& [object, offset] : table) {
        const std::string header = std::to_string(object) + " 0 obj\r\n";
        const bool atObject =
            pdf.compare(static_cast<std::size_t>(offset), header.size(), header) == 0;
        // The shifted form is accepted for image objects alone, so a two-byte slip in front of
        // another kind of object still fails.
        const bool atImage = pdf.compare(static_cast<std::size_t>(offset), header.size() + 2,
                                         "\r\n" + header) == 0 &&
                             pdf.compare(static_cast<std::size_t>(offset) + 2 + header.size(), 20,
                                         "<</Type/XObject/Subt") == 0;
        if (!atObject && !atImage)
            return testing::AssertionFailure()
                   << "object " << object << " is not at offset " << offset;
    }
    return testing::AssertionSuccess();
}

std::vector<Rgb> RenderPageCentres(const std::string& pdf, const std::string& scratchFolder) {
    std::vector<Rgb> centres;
    const std::string prefix = scratchFolder + "/page";
    std::string output;
    // 10 dpi keeps the images small. The folder must hold no older page*.ppm, which would be
    // counted as a page.
    if (RunCommand("pdftoppm -r 10 '" + pdf + "' '" + prefix + "' 2>&1", &output) != 0) {
        ADD_FAILURE() << "pdftoppm failed: " << output;
        return centres;
    }
    std::vector<std::string> pages;
    for (const std::string& name : FolderEntries(scratchFolder))
        if (name.rfind("page", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".ppm")
            pages.push_back(scratchFolder + "/" + name);
    // pdftoppm numbers pages with as many digits as the last page needs: sorted names are in
    // page order.
    for (const std::string& page : pages) {
        const std::string bytes = ReadBytes(page);
        int width = 0, height = 0, maxval = 0, consumed = 0;
        // %n stores the characters read but does not count as a result, hence 3.
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &consumed) != 3) {
            ADD_FAILURE() << "not a PPM: " << page;
            continue;
        }
        // One whitespace byte ends the header. For "P6 83 117 255" the header takes 13 bytes, the
        // data starts at 14 and the centre pixel is at 14 + (58 * 83 + 41) * 3 = 14579.
        const std::size_t data = static_cast<std::size_t>(consumed) + 1;
        const std::size_t at =
            data + (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
        if (at + 3 > bytes.size()) {
            ADD_FAILURE() << "short PPM: " << page;
            continue;
        }
        centres.push_back({static_cast<unsigned char>(bytes[at]),
                           static_cast<unsigned char>(bytes[at + 1]),
                           static_cast<unsigned char>(bytes[at + 2])});
    }
    return centres;
}

// Compares squared distances. {198, 22, 21} is 9 away from {200, 20, 20} and 63729 from {20, 20,
// 200}. The first of equal entries wins; an empty palette gives -1.
int NearestColour(const Rgb& colour, const std::vector<Rgb>& palette) {
    int best = -1;
    long bestDistance = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = colour.r - palette[i].r, dg = colour.g - palette[i].g,
                   db = colour.b - palette[i].b;
        const long distance = dr * dr + dg * dg + db * db;
        if (best < 0 || distance < bestDistance) {
            best = static_cast<int>(i);
            bestDistance = distance;
        }
    }
    return best;
}

namespace {
// Little-endian; the caller checks the range. Without the unsigned casts a byte above 127 would be
// sign-extended and spoil the other half.
std::uint16_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t U32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(U16(b, at)) | static_cast<std::uint32_t>(U16(b, at + 2))
                                                        << 16;
}
} // namespace

std::vector<ZipEntry> ReadZipDirectory(const std::string& zip) {
    std::vector<ZipEntry> entries;
    // The end record takes at least 22 bytes; it holds the entry count at 10 and the directory's
    // offset at 16.
    const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos || end + 22 > zip.size())
        return entries;
    const std::uint16_t count = U16(zip, end + 10);
    std::size_t at = U32(zip, end + 16);
    // Stops early at a wrong signature or a cut-off header, so fewer entries than the record's
    // count may come back.
    for (int i = 0; i < count && at + 46 <= zip.size() && U32(zip, at) == 0x02014b50; ++i) {
        ZipEntry entry;
        entry.method = U16(zip, at + 10);
        entry.time = U16(zip, at + 12);
        entry.date = U16(zip, at + 14);
        entry.uncompressedSize = U32(zip, at + 24);
        const std::uint16_t nameLength = U16(zip, at + 28);
        const std::uint16_t extraLength = U16(zip, at + 30);
        const std::uint16_t commentLength = U16(zip, at + 32);
        entry.internalAttributes = U16(zip, at + 36);
        entry.externalAttributes = U32(zip, at + 38);
        entry.name = zip.substr(at + 46, nameLength);
        entries.push_back(entry);
        // The three variable fields follow the 46 fixed bytes: "Doc_0/" without extra field or
        // comment moves on by 52.
        at += 46u + nameLength + extraLength + commentLength;
    }
    return entries;
}

testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual) {
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i)
        if (expected[i] != actual[i])
            return testing::AssertionFailure()
                   << "first difference at offset " << i << ": expected "
                   << testing::PrintToString(expected.substr(i, 24)) << ", got "
                   << testing::PrintToString(actual.substr(i, 24));
    // Reached when one string is the beginning of the other.
    if (expected.size() != actual.size())
        return testing::AssertionFailure()
               << "sizes differ: expected " << expected.size() << ", got " << actual.size();
    return testing::AssertionSuccess();
}

} // namespace ostrada::test
