// Helpers for the document tests: real JPEG pages, file bytes, PDF and zip structure readers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ostrada::test {

struct Rgb {
    int r, g, b;
};

// A baseline JPEG of width x height pixels in one colour (TurboJPEG, quality 90).
void MakeJpeg(const std::string& path, int width, int height, Rgb colour);

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
std::vector<std::string> FolderEntries(const std::string& folder); // names, sorted

// The PDF's cross-reference table (found through startxref): object number -> offset.
std::map<int, std::int64_t> ReadXref(const std::string& pdf);
// Every object of the table stands where its line says: "n 0 obj" at the offset, or two bytes
// later for image objects, whose line points at the CR LF in front of the header.
testing::AssertionResult XrefPointsAtObjects(const std::string& pdf);

// The colour of the centre pixel of every page, rendered by pdftoppm.
std::vector<Rgb> RenderPageCentres(const std::string& pdf, const std::string& scratchFolder);
// Index of the nearest colour in the palette.
int NearestColour(const Rgb& colour, const std::vector<Rgb>& palette);

// One entry of a zip file's central directory.
struct ZipEntry {
    std::string name;
    int method = -1;
    std::uint16_t time = 0, date = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t uncompressedSize = 0;
};
std::vector<ZipEntry> ReadZipDirectory(const std::string& zipBytes);

// "a/b/c" -> the first byte offset where two strings differ, for golden-file messages.
testing::AssertionResult SameBytes(const std::string& expected, const std::string& actual);

} // namespace ostrada::test
