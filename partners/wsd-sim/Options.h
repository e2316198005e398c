// The simulator's command line: the device it plays and how it misbehaves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PageStream.h"

namespace ostrada::wsdsim {

// One injected fault (--fault).
struct Fault {
    enum class Kind {
        Jam,       // jam@N: feeding sheet N jams (the scanner stops with MediaJam)
        CoverOpen, // the cover is open: the scanner is stopped and takes no job
        Busy,      // busy[@N]: the scanner is processing another job and refuses the first N
                   // CreateScanJob requests (every one without @N)
    };
    Kind kind = Kind::Jam;
    int at = 0; // Jam: the sheet (from 1); Busy: how many requests (0: all)
};

struct Options {
    std::string httpHost = "127.0.0.1"; // --http HOST:PORT (an IPv4 or [IPv6] literal)
    std::uint16_t httpPort = 0;         // 0: any free port
    std::string portFile;               // --port-file: the port, written once listening
    std::string name = "Ostrada Sim";   // --name: the device's friendly name
    std::string uuid;                   // --uuid: the device's endpoint id (empty: random)
    std::string discoveryInterface;     // --discovery IFACE (empty: no discovery)
    std::string panelPath;              // --panel PATH: the panel's Unix socket
    int adfSheets = 1;                  // --adf-sheets N
    std::string imagePath;              // --image PATH ("%d": the page number)
    simlld::Pattern pattern = simlld::Pattern::Chart; // --pattern chart|noise|white
    std::vector<ImageFormat> formats{ImageFormat::Jfif, ImageFormat::Png,
                                     ImageFormat::TiffUncompressed, ImageFormat::Dib};
    int maxExpiresSeconds = 3600;  // --max-expires: the longest subscription granted
    std::vector<Fault> faults;     // --fault
    int delayMs = 0;               // --delay-ms: before each image
    int rowDelayMs = 0;            // --row-delay-ms: after each batch of rows
    int dropConnectionPage = 0;    // --drop-connection N: image N of the job is cut short
    int pressTimeoutSeconds = 300; // --press-timeout: how long a press waits for its job
};

// What main does.
struct Command {
    enum class Kind { Run, Press, List, Send, Help } kind = Kind::Run;
    Options options;
    std::string panelPath; // Press, List, Send
    std::string argument;  // Press: the destination; Send: the whole panel line
};

// Parses argv. false with a one-line message for an unknown option, a missing or malformed
// value, or a value out of range.
bool ParseCommandLine(const std::vector<std::string>& args, Command& out, std::string& error);

// The usage text (--help).
const char* UsageText();

} // namespace ostrada::wsdsim
