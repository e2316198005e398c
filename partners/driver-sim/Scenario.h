// The simulated scanner's scenario: what it delivers and how it misbehaves, read from the
// [scan] section of an INI file (device path "sim:<file>"; plain "sim" takes the defaults).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace simlld {

enum class Pattern { Chart, Noise, White, Image };

struct Scenario {
    int pages = 1; // sheets delivered
    Pattern pattern = Pattern::Chart;
    std::string imagePath;   // Pattern::Image; "%d" stands for the sheet number
    std::vector<int> status; // successive ScanDrv_GetNextPushStatus results
    int duplexEnd = 8;       // notification after the manual duplex wait: 8, 9 or 11
    int duplexDelayMs = 200; // -1: sent before the status call returns
    int failOpen = 0;
    int openDelayMs = 0; // the open takes this long, as a real device's warm-up does
    int failPushScan = 0;
    int failSetParameter = 0;
    int failGetParameter = 0;
    int failClose = 0;
    int failReadPage = 0; // 0: no read fails; sheet and line count from 1
    int failReadLine = 0;
    int failReadCode = 0;
    int lineDelayUs = 0;
    int pixelsPerLine = 0; // 0: what the window gives
    std::string callLog;   // file that gets one line per driver call
    std::string holdFile;  // the first read waits until this file exists (at most kHoldLimitS)
};

// The longest the first read waits for the hold file, in seconds.
constexpr int kHoldLimitS = 120;

// Largest scenario file the simulator reads.
constexpr std::size_t kMaxScenarioBytes = 1 << 20;

// Parses a scenario. Section and key names are case-insensitive; blanks around names and
// values are trimmed and one pair of enclosing quotes is removed; lines starting with ';' or
// '#' are comments; sections other than [scan] are ignored; the first occurrence of a key
// wins. An unknown key, a malformed line or a value out of range gives false and a message
// that names the line.
bool ParseScenario(std::string_view text, Scenario& out, std::string& error);

} // namespace simlld
