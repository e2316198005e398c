// Parses arbitrary bytes as buttons.ini the way the buttons window does and checks its
// promises: the text comes back byte for byte; every key it lists is found with the value
// listed; a value it sets is read back as set, and every other key keeps its value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ButtonJob.h"
#include "common/ButtonsIni.h"

using ostrada::ButtonJob;
using ostrada::ButtonsIni;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ButtonsIni ini = ButtonsIni::Parse(text);
    if (ini.Text() != text)
        std::abort();
    std::size_t checked = 0;
    for (const std::string& section : ini.Sections()) {
        for (const auto& [key, value] : ini.Keys(section)) {
            if (++checked > 100)
                return 0; // keeps large inputs linear enough for the fuzzer
            const auto found = ini.Get(section, key);
            if (!found || *found != value)
                std::abort();
            if (const auto job = ButtonJob::FromDigits(value); job && job->Digits() != value)
                std::abort();
        }
    }
    // A change to the first key of the first section (or a new one): read back as written,
    // the rest as it was.
    const auto sections = ini.Sections();
    const std::string section = sections.empty() ? "dev" : sections.front();
    const auto keys = ini.Keys(section);
    const std::string key = keys.empty() ? "scan" : keys.front().first;
    ButtonsIni changed = ini;
    if (changed.Set(section, key, "120200", "150 dpi")) {
        const ButtonsIni again = ButtonsIni::Parse(changed.Text());
        if (again.Get(section, key) != "120200")
            std::abort();
        for (const auto& [k, v] : keys)
            if (k != key && again.Get(section, k) != v)
                std::abort();
    }
    return 0;
}
