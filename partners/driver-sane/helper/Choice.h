// Choosing device option values for the agent's settings: which entry of a device's mode and
// source lists means what, and the nearest value a constraint allows. SANE leaves the names of
// modes and sources to each backend ("Gray", "Grayscale", "ADF Front", "Automatic Document
// Feeder", ...), so they are recognised by the words they contain. Free of SANE's headers.
#ifndef OSTRADA_SANE_CHOICE_H
#define OSTRADA_SANE_CHOICE_H

#include <string>
#include <string_view>
#include <vector>

namespace ostrada::sanebridge {

enum class ModeClass { Lineart, Gray, Color, Other };
enum class SourceClass { Flatbed, Feeder, FeederBack, Duplex, Other };

ModeClass ClassifyMode(std::string_view name);
SourceClass ClassifySource(std::string_view name);

// The source list entry for the agent's paper source code:
//   0 flatbed; 1 and 4 the sheet feeder (front side); 2 the feeder's back side;
//   3 and 5 the feeder's duplex entry; 8 keeps the device's current source.
// Returns the entry's index, kKeepSource for code 8, or kNoSource when the device lacks it.
constexpr int kKeepSource = -2;
constexpr int kNoSource = -1;
int PickSource(const std::vector<std::string>& entries, int agentSource);

// True when the agent's code names a feeder source (used when the device has no source list).
bool IsFeederCode(int agentSource);

// Nearest value in [min, max] on the grid min + k * quant (quant 0: any value).
double SnapToRange(double value, double min, double max, double quant);
// Nearest entry of a non-empty list; ties go to the first.
double NearestInList(double value, const std::vector<double>& list);

} // namespace ostrada::sanebridge

#endif
