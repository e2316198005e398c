// buttons.ini from arbitrary bytes: the settings are read, and every press decided (the
// sections and keys the file names, a few fixed ones, with and without panel choices) gives
// valid push digits; the settings stay in their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Buttons.h"

using namespace ostrada::monitor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Ini ini = Ini::Parse(std::string(reinterpret_cast<const char*>(data), size));
    const MonitorSettings settings = ReadSettings(ini);
    if (settings.intervalMs <= 0 || settings.rescanSeconds <= 0)
        std::abort();
    std::vector<std::string> buttons = {"scan", "email", "default", "", "SCAN"};
    for (const auto& [key, value] : ini.Keys("*"))
        buttons.push_back(key);
    for (const auto& [key, value] : ini.Keys("ostradabtn:0"))
        buttons.push_back(key);
    const std::vector<std::vector<Sensor>> panels = {
        {},
        {{"resolution", 'i', "300"}, {"color", 's', "Gray"}},
        {{"mode", 's', "x"}, {"dpi", 'i', "-1"}},
    };
    std::size_t asked = 0;
    for (const char* device : {"ostradabtn:0", "*", "wsd:http://127.0.0.1:5358/wsd/scan"}) {
        for (const std::string& button : buttons) {
            if (++asked > 300)
                return 0; // linear enough for the fuzzer
            for (const auto& panel : panels) {
                const Resolved r = DigitsFor(ini, settings, device, button, panel);
                if (!ValidDigits(r.digits))
                    std::abort();
            }
        }
    }
    return 0;
}
