// The helper's choices and row conversions for what the virtual scanner cannot show: other
// backends' mode and source names, word-list constraints, devices without the mode the agent
// asked for, rows of another width than agreed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../helper/Choice.h"
#include "../helper/Layout.h"

using namespace ostrada::sanebridge;

namespace {

TEST(SaneChoice, ModeNamesOfRealBackends) {
    const struct {
        const char* name;
        ModeClass cls;
    } cases[] = {
        {"Lineart", ModeClass::Lineart},       {"Binary", ModeClass::Lineart},
        {"Black & White", ModeClass::Lineart}, {"Gray", ModeClass::Gray},
        {"Grayscale", ModeClass::Gray},        {"True Gray", ModeClass::Gray},
        {"Color", ModeClass::Color},           {"24bit Color[Fast]", ModeClass::Color},
        {"Color Lineart", ModeClass::Other},   {"Halftone", ModeClass::Other},
        {"Color Halftone", ModeClass::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyMode(c.name), c.cls) << c.name;
}

TEST(SaneChoice, SourcesByAgentCode) {
    const std::vector<std::string> fujitsu = {"Flatbed", "ADF Front", "ADF Back", "ADF Duplex"};
    const std::vector<std::string> epson = {"Flatbed", "Automatic Document Feeder",
                                            "Transparency Unit"};
    const std::vector<std::string> sheetfed = {"ADF", "Duplex"};
    const struct {
        const std::vector<std::string>* list;
        int code;
        int pick;
    } cases[] = {
        {&fujitsu, 0, 0},           {&fujitsu, 1, 1},         {&fujitsu, 2, 2},
        {&fujitsu, 3, 3},           {&fujitsu, 4, 1},         {&fujitsu, 5, 3},
        {&fujitsu, 8, kKeepSource}, {&fujitsu, 7, kNoSource}, {&epson, 1, 1},
        {&epson, 3, kNoSource},     {&epson, 2, kNoSource},   {&sheetfed, 0, kNoSource},
        {&sheetfed, 1, 0},          {&sheetfed, 3, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PickSource(*c.list, c.code), c.pick) << (*c.list)[0] << " code " << c.code;
}

TEST(SaneChoice, NearestAllowedValue) {
    EXPECT_DOUBLE_EQ(SnapToRange(300, 50, 1200, 0), 300);
    EXPECT_DOUBLE_EQ(SnapToRange(2400, 50, 1200, 0), 1200);
    EXPECT_DOUBLE_EQ(SnapToRange(10, 50, 1200, 0), 50);
    EXPECT_DOUBLE_EQ(SnapToRange(209.98, 0, 500, 1), 210);
    EXPECT_DOUBLE_EQ(SnapToRange(199, 0, 200, 3), 198); // the grid's last step below the top
    EXPECT_DOUBLE_EQ(SnapToRange(7, 0, 10, 4), 8);
    const std::vector<double> dpis = {75, 150, 300, 600, 1200};
    EXPECT_DOUBLE_EQ(NearestInList(200, dpis), 150);
    EXPECT_DOUBLE_EQ(NearestInList(250, dpis), 300);
    EXPECT_DOUBLE_EQ(NearestInList(225, dpis), 150); // a tie goes to the first
    EXPECT_DOUBLE_EQ(NearestInList(5000, dpis), 1200);
}

std::vector<std::uint8_t> Convert(const SourceFormat& s, const std::vector<std::uint8_t>& in,
                                  const TargetFormat& t) {
    std::vector<std::uint8_t> out(TargetRowBytes(t), 0xAA);
    ConvertRow(s, in.data(), t, out.data());
    return out;
}

TEST(SaneLayout, RowsForModesTheDeviceLacks) {
    const SourceFormat rgb{FrameKind::Rgb, 8, 3, 9};
    const std::vector<std::uint8_t> px = {255, 0, 0, 0, 255, 0, 200, 200, 200};
    // Colour for a grey job: luminance.
    EXPECT_EQ(Convert(rgb, px, {8, 3, 128}), (std::vector<std::uint8_t>{76, 150, 200}));
    // Grey for a colour job: the sample thrice.
    const SourceFormat gray{FrameKind::Gray, 8, 2, 2};
    EXPECT_EQ(Convert(gray, {10, 250}, {24, 2, 128}),
              (std::vector<std::uint8_t>{10, 10, 10, 250, 250, 250}));
    // Grey at depth 8 for a black-and-white job: at or above the threshold is white (1).
    const SourceFormat ramp{FrameKind::Gray, 8, 9, 9};
    EXPECT_EQ(Convert(ramp, {0, 71, 72, 73, 255, 10, 200, 90, 60}, {1, 9, 72}),
              (std::vector<std::uint8_t>{0b00111011, 0b00000000}));
}

TEST(SaneLayout, RowsOfAnotherWidthThanAgreed) {
    // The device's row is shorter than agreed: the rest is white. Longer: the rest is dropped.
    const SourceFormat bits{FrameKind::Gray, 1, 10, 2};
    // SANE 1-bit: 1 is black. Pixels 0..9 = 1100110011 -> agent bits 0011001100, then white.
    EXPECT_EQ(Convert(bits, {0b11001100, 0b11000000}, {1, 14, 128}),
              (std::vector<std::uint8_t>{0b00110011, 0b00111100}));
    EXPECT_EQ(Convert(bits, {0b11001100, 0b11000000}, {1, 4, 128}),
              (std::vector<std::uint8_t>{0b00110000}));
    const SourceFormat rgb16{FrameKind::Rgb, 16, 1, 6};
    std::vector<std::uint8_t> sample(6);
    const std::uint16_t v[3] = {0x1234, 0xABCD, 0xFF00};
    std::memcpy(sample.data(), v, 6);
    EXPECT_EQ(Convert(rgb16, sample, {24, 2, 128}),
              (std::vector<std::uint8_t>{0x12, 0xAB, 0xFF, 255, 255, 255}));
}

TEST(SaneLayout, InconsistentDeviceRowsAreRecognised) {
    EXPECT_TRUE(SourceIsConsistent({FrameKind::Rgb, 8, 100, 300}));
    EXPECT_TRUE(SourceIsConsistent({FrameKind::Gray, 1, 9, 2}));
    EXPECT_FALSE(SourceIsConsistent({FrameKind::Rgb, 8, 100, 299}));
    EXPECT_FALSE(SourceIsConsistent({FrameKind::Gray, 16, 10, 19}));
    EXPECT_FALSE(SourceIsConsistent({FrameKind::Gray, 4, 10, 100}));
    EXPECT_FALSE(SourceIsConsistent({FrameKind::Gray, 8, 0, 100}));
}

} // namespace
