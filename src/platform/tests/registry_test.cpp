/*
 * Checks that local machine keys are read from hklm.ini in the folder named by WINDIR, where a
 * section's full name is the key path. WINDIR has to point at the temporary folder before a key is
 * opened.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace ostrada::platform {
namespace {

TEST(Registry, ValuesComeFromHklmIniInTheWindowsDirectory) {
    test::TempDir dir;
    test::EnvGuard windir("WINDIR", dir.path());
    test::WriteTextFile(dir / "hklm.ini", "[SOFTWARE\\Korvid\\Ostrada]\n"
                                          "Language=zh-CN\n"
                                          "@=unnamed\n"
                                          "[SOFTWARE\\Korvid\\NoValues]\n");

    auto key = RegistryKey::OpenLocalMachine("software\\KORVID\\ostrada");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadString("language", 260), "zh-CN");
    EXPECT_EQ(key->ReadString("Language", 6), "zh-CN");      // 5 bytes + terminator fit
    EXPECT_EQ(key->ReadString("Language", 5), std::nullopt); // the terminator does not
    EXPECT_EQ(key->ReadString("Missing", 260), std::nullopt);
    // The empty name asks for the key's unnamed value, which the file stores under "@".
    EXPECT_EQ(key->ReadString("", 260), "unnamed");

    // A section without values still counts as a key, but a path that is only the beginning of
    // section names does not, nor does one written with forward slashes.
    EXPECT_TRUE(RegistryKey::OpenLocalMachine("SOFTWARE\\Korvid\\NoValues"));
    EXPECT_FALSE(RegistryKey::OpenLocalMachine("SOFTWARE\\Korvid"));
    EXPECT_FALSE(RegistryKey::OpenLocalMachine("SOFTWARE/Korvid/Ostrada"));
}

TEST(Registry, NoHklmIniMeansNoKey) {
    test::TempDir dir;
    test::EnvGuard windir("WINDIR", dir.path());
    EXPECT_FALSE(RegistryKey::OpenLocalMachine("SOFTWARE\\Korvid\\Ostrada"));
}

} // namespace
} // namespace ostrada::platform
