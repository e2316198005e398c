/*
 * Checks the still image launch: the device and event are taken from the launch text, and further
 * values are read from small files in a store under XDG_RUNTIME_DIR. Each device has a folder and
 * each value a file, both named through EncodeStoreName. The tests point the variable at a
 * temporary folder before they use the store. They also cover buffer sizes, names that try to
 * climb out of the store, and a shell script as the writer.
 */
#include "platform/stillimage.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/fs.h"

namespace ostrada::platform {
namespace {

constexpr const char* kScanEvent = "{A6C5A715-8C6E-11D2-977A-0000F87A926F}";

// The switches match in any case and order. A device name runs up to the next switch and loses its
// outer blanks only, so "My Scanner 2" stays whole. The device is required, the event is not.
TEST(StillImage, LaunchInformationFromTheLaunchText) {
    test::TempDir dir;
    test::EnvGuard run("XDG_RUNTIME_DIR", dir.path());
    struct Case {
        std::string text;
        bool ok;
        std::string device;
        std::string event;
    } cases[] = {
        {std::string("/StiDevice:sane:test:0 /StiEvent:") + kScanEvent, true, "sane:test:0",
         kScanEvent},
        {std::string("/stievent:") + kScanEvent + " /STIDEVICE:sim", true, "sim", kScanEvent},
        {"/StiDevice:sane:test:0", true, "sane:test:0", ""},
        {"  /StiDevice:  My Scanner 2  /StiEvent:e  ", true, "My Scanner 2", "e"},
        {":sane:test:0 /StiEvent:e", true, "sane:test:0", "e"}, // the text behind /STIDEVICE
        {"/StiEvent:e", false, "", ""},
        {"/StiDevice: /StiEvent:e", false, "", ""},
        {"", false, "", ""},
        {"/StiDevice", false, "", ""},
    };
    for (const auto& c : cases) {
        std::string device = "unchanged", code, name;
        auto sti = StillImage::Create(c.text);
        ASSERT_TRUE(sti);
        EXPECT_EQ(sti->GetLaunchInformation(&device, &code, &name), c.ok) << c.text;
        if (!c.ok)
            continue;
        EXPECT_EQ(device, c.device) << c.text;
        EXPECT_EQ(code, c.event) << c.text;
        EXPECT_EQ(name, c.event) << c.text; // no friendly name stored: the code
    }
}

// Bytes outside the plain set become % and two hex digits, one group for each UTF-8 byte. A dot is
// encoded only at the front, which is enough to keep "." and ".." from being folder names with a
// meaning. The percent sign is encoded too, so that a name holding "%2F" cannot be confused with
// an encoded slash.
TEST(StillImage, EncodeStoreName) {
    const std::pair<const char*, const char*> cases[] = {
        {"sane:test:0", "sane:test:0"},
        {"EventData", "EventData"},
        {"a/b", "a%2Fb"},
        {"..", "%2E."},
        {".hidden", "%2Ehidden"},
        {"a..b", "a..b"},
        {"50%", "50%25"},
        {"My Scanner", "My%20Scanner"},
        {"\xC3\xA9", "%C3%A9"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(EncodeStoreName(in), out) << in;
}

// Writes values straight into the store's files, as an outside writer would, and reads them back
// through StillImage. The member order matters: run_ needs the path of dir_, and the variable is
// set before sti_ is created.
class StillImageStore : public ::testing::Test {
protected:
    void Put(const std::string& device, const std::string& value, const std::string& bytes) {
        const std::string folder = StillImage::StoreFolder() + "/" + EncodeStoreName(device);
        ASSERT_TRUE(CreateFolderTree(folder));
        test::WriteTextFile(folder + "/" + EncodeStoreName(value), bytes);
    }
    test::TempDir dir_;
    test::EnvGuard run_{"XDG_RUNTIME_DIR", dir_.path()};
    std::unique_ptr<StillImage> sti_ = StillImage::Create("/StiDevice:sane:test:0");
};

TEST_F(StillImageStore, RoundTripOfBothValueKinds) {
    EXPECT_EQ(StillImage::StoreFolder(), dir_ / "ostrada/sti");
    // The length is given because the bytes contain zeros; without it the string would end after
    // "V".
    const std::string command("V\x00\x02\x00\x02\x00\x00", 7);
    Put("sane:test:0", "EventData", command);
    Put("sane:test:0", "DevicePath", "sane:test:0\n");
    Put("sane:test:0", "EventName", "Scan Button\n");

    unsigned char data[64] = {};
    std::size_t size = sizeof data;
    EXPECT_TRUE(sti_->GetDeviceValue("sane:test:0", "EventData", kStiRegBinary, data, &size));
    EXPECT_EQ(size, 7u);
    // Binary values come back byte for byte, with no terminator added and no line end removed.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), command);

    char path[520] = {};
    size = sizeof path;
    EXPECT_TRUE(sti_->GetDeviceValue("sane:test:0", "DevicePath", kStiRegSz, path, &size));
    EXPECT_EQ(size, 12u); // the text and its terminator, without the shell's line end
    EXPECT_STREQ(path, "sane:test:0");

    std::string device, code, name;
    ASSERT_TRUE(sti_->GetLaunchInformation(&device, &code, &name));
    // The launch text names no event here, so the name comes from the stored EventName.
    EXPECT_EQ(name, "Scan Button");
}

TEST_F(StillImageStore, SizesAndMissingValues) {
    Put("sane:test:0", "EventData", std::string(100, 'x'));
    unsigned char data[64] = {};
    std::size_t size = sizeof data;
    // When the buffer is too small the call fails but still reports the size needed, so a caller
    // can try again with 100 bytes.
    EXPECT_FALSE(sti_->GetDeviceValue("sane:test:0", "EventData", kStiRegBinary, data, &size));
    EXPECT_EQ(size, 100u); // the full size, nothing copied
    EXPECT_EQ(data[0], 0);

    size = 0;
    // Without a buffer the call only asks for the size, and that succeeds even though the size
    // passed in is 0.
    EXPECT_TRUE(sti_->GetDeviceValue("sane:test:0", "EventData", kStiRegBinary, nullptr, &size));
    EXPECT_EQ(size, 100u);

    size = sizeof data;
    EXPECT_FALSE(sti_->GetDeviceValue("sane:test:0", "DevicePath", kStiRegSz, data, &size));
    EXPECT_FALSE(sti_->GetDeviceValue("other", "EventData", kStiRegBinary, data, &size));
    // The value exists, so it is the unsupported type alone that makes this call fail.
    EXPECT_FALSE(sti_->GetDeviceValue("sane:test:0", "EventData", 4 /* REG_DWORD */, data, &size));
}

TEST_F(StillImageStore, NamesCannotLeaveTheStore) {
    // A file where an unencoded "../x" would reach: it must never be read.
    ASSERT_TRUE(CreateFolderTree(StillImage::StoreFolder()));
    test::WriteTextFile(StillImage::StoreFolder() + "/secret", "outside");
    // The folder has to exist, or "dev/../secret" would fail to resolve by itself and the check
    // would prove nothing.
    ASSERT_TRUE(CreateFolderTree(StillImage::StoreFolder() + "/dev"));
    char data[64] = {};
    std::size_t size = sizeof data;
    EXPECT_FALSE(sti_->GetDeviceValue("dev", "../secret", kStiRegSz, data, &size));
    EXPECT_FALSE(sti_->GetDeviceValue("..", "secret", kStiRegSz, data, &size));
    EXPECT_FALSE(sti_->GetDeviceValue(".", "secret", kStiRegSz, data, &size));

    // The same names work once stored under their encoded form.
    Put("..", "../secret", "inside");
    size = sizeof data;
    // These names are stored as the folder "%2E." and the file "%2E.%2Fsecret", so writer and
    // reader meet only because both encode them the same way.
    EXPECT_TRUE(sti_->GetDeviceValue("..", "../secret", kStiRegSz, data, &size));
    EXPECT_STREQ(data, "inside");
}

TEST_F(StillImageStore, AShellWriterAsDocumented) {
    // The commands of docs/still-image.md, as a person or a udev helper would run them.
    const std::string script =
        "dev='sane:test:0'; store=\"${XDG_RUNTIME_DIR:?}/ostrada/sti/$dev\"; "
        "mkdir -p -m 700 \"$store\" && "
        "printf 'V\\000\\000\\000\\002\\000\\000' > \"$store/EventData.new\" && "
        "mv \"$store/EventData.new\" \"$store/EventData\" && "
        "printf '%s' \"$dev\" > \"$store/DevicePath.new\" && "
        "mv \"$store/DevicePath.new\" \"$store/DevicePath\"";
    // The script finds the store through the XDG_RUNTIME_DIR that the fixture set. It writes each
    // value to a .new file and renames it, so a reader meets the old value or the whole new one,
    // never a part.
    ASSERT_EQ(test::RunCommand(script), 0); // RunCommand runs it with /bin/sh -c
    unsigned char data[64] = {};
    std::size_t size = sizeof data;
    ASSERT_TRUE(sti_->GetDeviceValue("sane:test:0", "EventData", kStiRegBinary, data, &size));
    // The octal escapes of printf give the bytes V 0 0 0 2 0 0, seven in all, and the zeros have
    // to survive both the shell and the read.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), std::string("V\0\0\0\2\0\0", 7));
    char path[520] = {};
    size = sizeof path;
    ASSERT_TRUE(sti_->GetDeviceValue("sane:test:0", "DevicePath", kStiRegSz, path, &size));
    // This writer adds no line end, unlike the one in RoundTripOfBothValueKinds; both forms read
    // back as the same text.
    EXPECT_STREQ(path, "sane:test:0");
}

} // namespace
} // namespace ostrada::platform
