// Setting a device up for the agent's scan: source, mode and depth, resolution, window,
// threshold, gamma, the push-scan flag, then the user's own options (OSTRADA_SANE_OPTIONS).
#ifndef OSTRADA_SANE_HELPER_CONFIGURE_H
#define OSTRADA_SANE_HELPER_CONFIGURE_H

#include <functional>
#include <string>

#include "../Protocol.h"
#include "DeviceOptions.h"

namespace ostrada::sanebridge {

// Applies `request` to the device. The source, the mode and the resolution must take (their
// failure is returned as a driver code and nothing after them is set); the rest is done as far
// as the device allows, with a trace line for what it refuses. `feeder` tells whether the
// chosen source feeds sheets. `deviceType` gives the device's SANE type ("flatbed scanner",
// "sheetfed scanner", ...; "" unknown); it is asked only of a device without a source list
// that is asked for the feeder.
int ConfigureDevice(DeviceOptions& options, const ConfigureRequest& request,
                    const std::function<std::string()>& deviceType, bool* feeder);

} // namespace ostrada::sanebridge

#endif
