// The scan ticket for the agent's settings: which of the device's sources, colour modes,
// resolutions and formats stand for what the agent asked (ConfigureRequest of the bridge's
// protocol), and the region in the device's units. No network here: the tests build tickets from
// small capability fixtures.
#ifndef OSTRADA_WSD_TICKET_H
#define OSTRADA_WSD_TICKET_H

#include <string>

#include "../../driver-sane/Protocol.h"
#include "wsd/Scan.h"

namespace ostrada::wsdscan {

using sanebridge::ConfigureRequest;

struct TicketChoice {
    int code = 0;       // a driver code (DriverCodes.h): 0, kUnsupported or kInvalid
    std::string reason; // why a code is not 0, for the trace
    wsd::ScanTicket ticket;
    bool feeder = false;   // the pages come from the feeder (the job may have several)
    bool backOnly = false; // the agent wants the backs only: each sheet's front is dropped
    // The agent's colour mode the rows are turned into (0 black and white, 1 grey, 2 colour).
    int agentColorMode = 2;
    // Pixels per row the device will send, from the region and the resolution.
    int expectedPixels = 0;
    int expectedLines = 0;
};

// Formats the helper decodes, fastest first for grey and colour.
bool FormatIsReadable(const std::string& format);

// Builds the ticket. Codes: kUnsupported when the device lacks the source (or every format the
// helper reads), kInvalid for settings out of bounds (no window, unknown colour mode).
TicketChoice BuildTicket(const wsd::ScannerConfiguration& device, const ConfigureRequest& request);

// 1/1200 inch (the agent's window) to 1/1000 inch (the device's region), rounded.
int ToThousandths(int twelveHundredths);

} // namespace ostrada::wsdscan

#endif
