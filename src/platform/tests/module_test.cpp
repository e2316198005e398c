#include "platform/module.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace ostrada::platform {
namespace {

TEST(Module, LoadsALibraryAndFindsItsExports) {
    int code = -1;
    auto m = Module::Load("libm.so.6", &code);
    ASSERT_TRUE(m);
    auto cosine = m->Function<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(m->Symbol("NoSuchExport"), nullptr);
}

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
        int code = -1;
        std::string text;
        EXPECT_EQ(Module::Load(c.path, &code, &text), nullptr) << c.path;
        EXPECT_EQ(code, c.code) << c.path;
        EXPECT_FALSE(text.empty()) << c.path;
    }
}

} // namespace
} // namespace ostrada::platform
