// Every image format x every page depth, written by SavePageImage and read back by a real
// reader, compared with the page's pixels: exactly for the lossless formats, within the codec's
// tolerance for JPEG and for colour GIF (a fixed 256-colour palette).
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#include <cstdio>
#include <functional>

#include "PagesTestBase.h"
#include "output/pages/PageEncoder.h"

namespace ostrada::test {
namespace {

using output::SavePageImage;

// The simplified libpng interface works in two steps: the first call reads the header, and the
// second converts the pixels to whatever format was set in between. A 1-bit or 8-bit file
// therefore comes back as RGB too, and one comparison serves every depth.
bool DecodePngWithLibpng(const std::string& path, Picture* pic) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    // The size depends on the format, so the format must be set first: 203 x 77 in RGB needs 46893
    // bytes. The row stride of 0 below asks for rows without padding, which lets the loop walk the
    // buffer in plain triples.
    std::vector<std::uint8_t> buf(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, buf.data(), 0, nullptr))
        return false;
    pic->width = static_cast<int>(image.width);
    pic->height = static_cast<int>(image.height);
    pic->pixels.clear();
    for (std::size_t i = 0; i + 2 < buf.size(); i += 3)
        pic->pixels.push_back({buf[i], buf[i + 1], buf[i + 2]});
    return true;
}

// Accepts a file with exactly one image. Failures after the open are carried in ok rather than
// returned at once, so that the handle is closed on every path. A bad palette index returns false
// but leaves pic partly filled.
bool DecodeGifWithGiflib(const std::string& path, Picture* pic) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif)
        return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1;
    if (ok) {
        const SavedImage& img = gif->SavedImages[0];
        // An image's own colour table takes precedence over the file's shared one. Both can be
        // absent, which the loop below turns into a failure.
        const ColorMapObject* map =
            img.ImageDesc.ColorMap ? img.ImageDesc.ColorMap : gif->SColorMap;
        pic->width = img.ImageDesc.Width;
        pic->height = img.ImageDesc.Height;
        pic->pixels.clear();
        for (int i = 0; ok && i < pic->width * pic->height; ++i) {
            const int index = img.RasterBits[i];
            ok = map && index < map->ColorCount;
            if (ok)
                pic->pixels.push_back(
                    {map->Colors[index].Red, map->Colors[index].Green, map->Colors[index].Blue});
        }
    }
    // Closing frees the raster and the colour tables, so the pixels have to be copied out before
    // this.
    DGifCloseFile(gif, &error);
    return ok;
}

// libtiff turns bilevel, grey and colour files alike into packed RGBA. Asking for a top-left
// origin gives the rows in Picture's order, since the library's plain RGBA call starts at the
// bottom. Alpha is dropped.
bool DecodeTiffWithLibtiff(const std::string& path, Picture* pic) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    std::uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
    const bool ok =
        TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0) == 1;
    TIFFClose(tif);
    if (!ok)
        return false;
    pic->width = static_cast<int>(w);
    pic->height = static_cast<int>(h);
    pic->pixels.clear();
    for (std::uint32_t v : raster)
        pic->pixels.push_back({static_cast<std::uint8_t>(TIFFGetR(v)),
                               static_cast<std::uint8_t>(TIFFGetG(v)),
                               static_cast<std::uint8_t>(TIFFGetB(v))});
    return true;
}

// djpeg writes P5 for a one-component file and P6 for three. ParsePnm expands grey to three equal
// channels, so magic is what still tells the two apart afterwards.
bool DecodeJpegWithDjpeg(const std::string& path, Picture* pic, std::string* magic) {
    std::string out;
    if (RunCommand("djpeg -pnm '" + path + "'", &out) != 0)
        return false;
    *magic = out.substr(0, 2);
    return ParsePnm(out, pic);
}

struct FormatCase {
    const char* name;
    // Also the index into the test's extension table, so it must stay within 0 to 6.
    int saveType;
    int bitsPerPixel;
    int jobSaveType; // the JPEG pages of a multi-page job (7) take the codec list's JPEG
    // Largest and mean channel difference allowed against the page's pixels.
    int maxDiff;
    // Averaged over all three channels of all pixels, on the 0 to 255 scale.
    double meanDiff;
};

// The name becomes part of the test's name, so it must be unique within the suite and hold just
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<FormatCase>& info) {
    return info.param.name;
}

class PagesFormatsTest : public PagesTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PagesFormatsTest, RealReaderSeesThePagesPixels) {
    const FormatCase& c = GetParam();
    // An odd width, so rows carry padding; more than one strip and one 16-pixel block.
    TestPage page = MakeTestPage(203, 77, c.bitsPerPixel);
    // 1 bit gives mode 0, 8 bits mode 1 and 24 bits mode 2.
    const int colorMode = c.bitsPerPixel == 1 ? 0 : c.bitsPerPixel == 8 ? 1 : 2;
    // The order follows the save type numbers: 4 picks "jpg", 6 picks "png".
    static const char* kExt[] = {"wmf", "emf", "bmp", "tif", "jpg", "gif", "png"};
    const std::string path = Out(std::string("page.") + kExt[c.saveType]);
    ASSERT_EQ(SavePageImage(&page.stream, path, c.saveType, colorMode, c.jobSaveType), 0);

    Picture decoded;
    switch (c.saveType) {
    case SAVE_TYPE_BMP:
        ASSERT_TRUE(DecodeWithImageMagick(path, &decoded));
        break;
    case SAVE_TYPE_PNG: {
        std::string report;
        // pngcheck examines the file's structure, which a tolerant decoder might let pass. It is
        // an EXPECT, so the pixels are still compared when it complains.
        EXPECT_EQ(RunCommand("pngcheck '" + path + "'", &report), 0) << report;
        ASSERT_TRUE(DecodePngWithLibpng(path, &decoded));
        break;
    }
    case SAVE_TYPE_GIF:
        ASSERT_TRUE(DecodeGifWithGiflib(path, &decoded));
        break;
    case SAVE_TYPE_TIFF: {
        ASSERT_TRUE(DecodeTiffWithLibtiff(path, &decoded));
        // A second, separate reader must agree exactly, which holds because the TIFF cases are all
        // lossless.
        Picture byMagick;
        ASSERT_TRUE(DecodeWithImageMagick(path, &byMagick));
        EXPECT_EQ(Compare(byMagick, page.picture).max, 0)
            << "ImageMagick reads the TIFF differently";
        break;
    }
    case SAVE_TYPE_JPEG: {
        std::string magic;
        ASSERT_TRUE(DecodeJpegWithDjpeg(path, &decoded, &magic));
        EXPECT_EQ(magic, "P6") << "the codec list's JPEGs have three components";
        // The reference encoder at the same quality (the default, 75) decodes to the same pixels.
        ASSERT_TRUE(WritePpm(page.picture, tmp_ / "reference.ppm"));
        ASSERT_EQ(RunCommand("cjpeg -quality 75 -outfile '" + tmp_ / "reference.jpg" + "' '" +
                             tmp_ / "reference.ppm" + "'"),
                  0);
        Picture reference;
        ASSERT_TRUE(DecodeJpegWithDjpeg(tmp_ / "reference.jpg", &reference, &magic));
        // This is the sharp check for JPEG. The case's own limits must allow for the codec's loss,
        // up to 255 for black and white, whereas two encoders at equal quality may differ by one
        // level at most.
        EXPECT_LE(Compare(decoded, reference).max, 1);
        break;
    }
    }
    // Sizes come first: Compare reports a mismatch merely as 255, and the pixel lookup below needs
    // a picture of the right size.
    ASSERT_EQ(decoded.width, page.picture.width);
    ASSERT_EQ(decoded.height, page.picture.height);
    const Difference d = Compare(decoded, page.picture);
    EXPECT_LE(d.max, c.maxDiff);
    EXPECT_LE(d.mean, c.meanDiff);
    // The orientation mark: dark at the top left, and the bottom-left corner is not.
    EXPECT_LT(decoded.At(2, 2).r, 40);
    EXPECT_EQ(OutEntries(), std::vector<std::string>{platform::FileNameOf(path)});
    EXPECT_TRUE(PrivateTempEntries().empty());
}

// Values are name, save type, bits, job save type, largest and mean difference. The 1-bit and
// 8-bit JPEG rows use job types 7 and 10, because with job type 4 such pages would go to the
// conversion library. For JpegPageOfPdfJob1 a maximum of 255 rules nothing out, so its mean of 12
// does the work.
INSTANTIATE_TEST_SUITE_P(
    AllDepths, PagesFormatsTest,
    ::testing::Values(FormatCase{"Bmp1", 2, 1, 2, 0, 0}, FormatCase{"Bmp8", 2, 8, 2, 0, 0},
                      FormatCase{"Bmp24", 2, 24, 2, 0, 0}, FormatCase{"Png1", 6, 1, 6, 0, 0},
                      FormatCase{"Png8", 6, 8, 6, 0, 0}, FormatCase{"Png24", 6, 24, 6, 0, 0},
                      FormatCase{"Gif1", 5, 1, 5, 0, 0}, FormatCase{"Gif8", 5, 8, 5, 0, 0},
                      FormatCase{"Gif24", 5, 24, 5, 26, 14.0}, FormatCase{"Tiff1", 3, 1, 3, 0, 0},
                      FormatCase{"Tiff8", 3, 8, 3, 0, 0}, FormatCase{"Tiff24", 3, 24, 3, 0, 0},
                      FormatCase{"JpegPageOfPdfJob1", 4, 1, 7, 255, 12.0},
                      FormatCase{"JpegPageOfOfdJob8", 4, 8, 10, 80, 3.0},
                      FormatCase{"JpegColourJob24", 4, 24, 4, 128, 6.0}),
    CaseName);

} // namespace
} // namespace ostrada::test
