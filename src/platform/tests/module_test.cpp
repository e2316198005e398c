/*
 * Tests loading shared libraries at run time, looking up their exports and reporting failures. A
 * failed load returns null and fills in a numeric code and a text, and the tests check both.
 * Damaged or unsuitable files are built in a temporary folder, partly from a real system library,
 * to show that they are refused before the loader works on them.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <dlfcn.h>
#include <sys/stat.h>

#include "TestSupport.h"
#include "platform/fs.h"

namespace ostrada::platform {
namespace {

TEST(Module, LoadsALibraryAndFindsItsExports) {
    int code = -1;
    auto m = Module::Load("libm.so.6", &code);
    ASSERT_TRUE(m);
    auto cosine = m->Function<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    // The cosine of zero is exactly 1, so the comparison needs no tolerance.
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(m->Symbol("NoSuchExport"), nullptr);
}

// Code 2 stands for a path or library name that is not found, 193 for something that exists but
// cannot be loaded, be it a text file or a folder.
TEST(Module, ErrorCodes) {
    test::TempDir dir;
    test::WriteTextFile(dir / "text.so", "not a module");
    struct Case {
        std::string path;
        int code;
    } cases[] = {
        {dir / "missing.so", 2}, {dir / "missing/lld.so", 2}, {"libostrada-no-such-module.so", 2},
        {dir / "text.so", 193},  {dir.path(), 193}, // a folder
    };
    for (const auto& c : cases) {
        // No expected code is -1, so a Load that leaves the code unset fails the row.
        int code = -1;
        std::string text;
        EXPECT_EQ(Module::Load(c.path, &code, &text), nullptr) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_FALSE(text.empty()) << c.path;
    }
}

// A library cut short (an interrupted copy or install) is refused before the loader maps it:
// mapped, its missing pages would end the process with SIGBUS.
TEST(Module, TruncatedLibraryIsRefusedWithAClearError) {
    test::TempDir dir;
    // The system's maths library stands in for any library.
    Dl_info info{};
    // The cast picks the double overload of cos, whose address would otherwise be ambiguous.
    // dladdr returns 0 on failure, unlike most C calls.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    const std::string whole = info.dli_fname;
    const auto bytes = ReadWholeFile(whole);
    // The size must exceed the fixed cuts below, or keeping 100 bytes would not shorten the file.
    ASSERT_TRUE(bytes && bytes->size() > 4096) << whole;
    EXPECT_EQ(CheckSharedObjectFile(whole), "");
    struct Cut {
        std::size_t keep;
        const char* why;
    };
    // Losing a single byte at the end is already enough for a refusal. 100 bytes still hold a full
    // ELF header, so the loss shows only against the sizes it declares; 10 bytes do not even hold
    // the header.
    const Cut cuts[] = {
        {bytes->size() / 2, "truncated"},
        {bytes->size() - 1, "truncated"},
        {100, "truncated"},
        {10, "too short"},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.keep);
        const std::string path = dir / ("cut" + std::to_string(cut.keep) + ".so");
        ASSERT_TRUE(WriteWholeFile(path, bytes->data(), cut.keep));
        int code = -1;
        std::string text;
        EXPECT_EQ(Module::Load(path, &code, &text), nullptr);
        EXPECT_EQ(code, 193);
        EXPECT_NE(text.find("not a whole ELF shared object"), std::string::npos) << text;
        EXPECT_NE(text.find(cut.why), std::string::npos) << text;
    }
    // The whole copy loads.
    const std::string copy = dir / "whole.so";
    // Shows that the refusals above come from the missing bytes and not from loading a copy out of
    // a temporary folder.
    ASSERT_TRUE(WriteWholeFile(copy, bytes->data(), bytes->size()));
    EXPECT_NE(Module::Load(copy), nullptr);
}

// Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a Load
// that simply opened the path would hang the test.
TEST(Module, FifoInPlaceOfALibraryIsRefusedAtOnce) {
    test::TempDir dir;
    const std::string fifo = dir / "lld.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int code = -1;
    std::string text;
    EXPECT_EQ(Module::Load(fifo, &code, &text), nullptr);
    EXPECT_EQ(code, 193);
    EXPECT_NE(text.find("not a regular file"), std::string::npos) << text;
}

} // namespace
} // namespace ostrada::platform
