/*
 * Sorts the free-form mode and source names of a device into classes, and fits numbers to the
 * values a device allows. Names are lowercased and searched for substrings, so the order of the
 * tests decides names that contain several known words. PickSource turns the agent's code into a
 * class and runs ClassifySource over the entries to find its index.
 */
#include "Choice.h"

#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ostrada::sanebridge {

namespace {

bool Has(const std::string& s, std::string_view word) {
    return s.find(word) != std::string::npos;
}

} // namespace

ModeClass ClassifyMode(std::string_view name) {
    const std::string s = platform::AsciiLower(name);
    const bool binary = Has(s, "lineart") || Has(s, "line art") || Has(s, "binary") ||
                        Has(s, "black & white") || Has(s, "black and white") || Has(s, "b&w");
    if (Has(s, "halftone") || Has(s, "dither"))
        return ModeClass::Other;
    // A name with both a colour and a binary word, such as "Color Lineart", fits neither class and
    // becomes Other.
    if (Has(s, "color") || Has(s, "colour"))
        return binary ? ModeClass::Other : ModeClass::Color;
    if (binary)
        return ModeClass::Lineart;
    // Tested before "mono", so "Monochrome Gray" is Gray, not Lineart.
    if (Has(s, "gray") || Has(s, "grey"))
        return ModeClass::Gray;
    if (Has(s, "mono"))
        return ModeClass::Lineart;
    return ModeClass::Other;
}

SourceClass ClassifySource(std::string_view name) {
    const std::string s = platform::AsciiLower(name);
    if (Has(s, "transparen") || Has(s, "film") || Has(s, "negative") || Has(s, "slide") ||
        Has(s, "tpu"))
        return SourceClass::Other;
    // Comes before the feeder words because "ADF Duplex" contains both.
    if (Has(s, "duplex"))
        return SourceClass::Duplex;
    const bool feeder = Has(s, "adf") || Has(s, "feeder") || Has(s, "automatic") ||
                        Has(s, "sheet") || Has(s, "document feed");
    if (feeder)
        return Has(s, "back") ? SourceClass::FeederBack : SourceClass::Feeder;
    if (Has(s, "flatbed") || Has(s, "normal") || Has(s, "platen") || Has(s, "glass") ||
        Has(s, "table"))
        return SourceClass::Flatbed;
    return SourceClass::Other;
}

bool IsFeederCode(int agentSource) {
    return agentSource == 1 || agentSource == 2 || agentSource == 3 || agentSource == 4 ||
           agentSource == 5;
}

int PickSource(const std::vector<std::string>& entries, int agentSource) {
    SourceClass wanted;
    switch (agentSource) {
    case 0:
        wanted = SourceClass::Flatbed;
        break;
    case 1:
    case 4:
        wanted = SourceClass::Feeder;
        break;
    case 2:
        wanted = SourceClass::FeederBack;
        break;
    case 3:
    case 5:
        wanted = SourceClass::Duplex;
        break;
    case 8:
        return kKeepSource;
    default:
        return kNoSource;
    }
    // The first match wins and no other class stands in: for "Flatbed" and "ADF Duplex", code 3
    // gives 1 but code 1 gives kNoSource.
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (ClassifySource(entries[i]) == wanted)
            return static_cast<int>(i);
    return kNoSource;
}

double SnapToRange(double value, double min, double max, double quant) {
    if (max < min)
        std::swap(min, max);
    double v = std::clamp(value, min, max);
    if (quant > 0) {
        // Steps count from min, not from zero. For 0 to 10 in steps of 4, the value 10 rounds to
        // 12 and the loop brings it back to 8.
        v = min + std::round((v - min) / quant) * quant;
        // Rounding up may step past the top of the range.
        while (v > max + 1e-9)
            v -= quant;
    }
    return v;
}

// The list must not be empty, since front() is read first. On a tie the earlier entry stays: 250
// against 200, 300 gives 200.
double NearestInList(double value, const std::vector<double>& list) {
    double best = list.front();
    for (double v : list)
        if (std::fabs(v - value) < std::fabs(best - value))
            best = v;
    return best;
}

} // namespace ostrada::sanebridge
