// Parses arbitrary bytes as an INI file and asks it what the agent asks: every entry found by
// its own names (must give a value: first match wins), fixed names of the installation INI,
// truncation to small buffers and the integer rule on every value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/profile.h"
#include "platform/text.h"

using ostrada::platform::ParseProfileInt;
using ostrada::platform::Profile;
using ostrada::platform::TruncateToUtf16Units;
using ostrada::platform::Utf16Length;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Profile profile = Profile::Parse(text);

    std::size_t checked = 0;
    for (const auto& e : profile.Entries()) {
        if (++checked > 200)
            break; // keeps large inputs linear enough for the fuzzer
        const auto found = profile.Find(e.section, e.key);
        if (!found || !profile.HasSection(e.section))
            std::abort(); // an entry must be found
        for (std::size_t units : {0u, 1u, 2u, 3u, 260u}) {
            const std::string cut = TruncateToUtf16Units(*found, units);
            if (Utf16Length(cut) > units || cut.size() > found->size())
                std::abort();
        }
        ParseProfileInt(e.value, -1);
    }
    for (const char* key : {"File Prefix", "Push1", "PlatformC", "Language", "pages"})
        (void)profile.Find("TWAIN", key);
    (void)profile.Find("PushScan", "Push1");
    return 0;
}
