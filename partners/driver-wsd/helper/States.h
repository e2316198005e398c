// The device's faults and conditions to the driver's codes (DriverCodes.h), so that a network
// device's jam, open cover or empty feeder shows the same text as a USB scanner's. One table per
// kind of report; docs/driver-wsd.md carries them.
#ifndef OSTRADA_WSD_STATES_H
#define OSTRADA_WSD_STATES_H

#include <string>
#include <vector>

#include "wsd/Scan.h"

namespace ostrada::wsdscan {

// A fault the device answered a request with. kIoError for faults that name no cause the agent
// has a text for (the device's conditions may still name one, see below).
int CodeForFault(wsd::ScanFault fault);

// The first of the device's conditions (ScannerStateReasons, the names of its
// ActiveConditions, or a job's JobStateReasons) that the agent has a text for; 0 when none.
int CodeForConditions(const std::vector<std::string>& reasons);

// Every reason the scanner status gives: its state reasons and its active conditions' names.
std::vector<std::string> ReasonsOf(const wsd::ScannerStatus& status);

// A job's state: 0 while it runs or has completed, else the code of its end (cancelled at the
// device, aborted with a jam...).
int CodeForJob(const wsd::JobStatus& job);

} // namespace ostrada::wsdscan

#endif
