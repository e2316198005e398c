/*
 * Carries one scan request over to a device by changing its options through a DeviceOptions view.
 * In SANE, setting one option can switch others on or off or move their limits, so the steps run
 * in a fixed order and each looks its options up again by name instead of keeping indices. The
 * source, mode and resolution steps hand back a driver code, and the first that isn't kOk ends the
 * run. The resolution step also feeds the window step, which needs the dpi the device kept for
 * edges counted in pixels. The later steps return nothing.
 */
#include "Configure.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../DriverCodes.h"
#include "Choice.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::sanebridge {

namespace {

std::string Trim(std::string s) {
    // Takes unsigned char because std::isspace is undefined for negative values, which a plain
    // char above 127 can be.
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// A device with one source feeds sheets when its SANE type says it is sheet-fed.
bool SheetFedType(std::string_view deviceType) {
    // Lower case and substring search let "Sheet-Fed Scanner" match "sheet-fed"; an empty type
    // matches no word and counts as not sheet-fed.
    const std::string type = platform::AsciiLower(deviceType);
    for (const char* word : {"sheetfed", "sheet-fed", "sheet fed", "document feeder"})
        if (type.find(word) != std::string::npos)
            return true;
    return false;
}

// *feeder is written only once a source is settled; on the other paths it keeps the false that
// ConfigureDevice stored before the call.
int ApplySource(DeviceOptions& o, int code, const std::function<std::string()>& deviceType,
                bool* feeder) {
    const int i = o.FindUsable(SANE_NAME_SCAN_SOURCE);
    // FindUsable gives -1 for a missing or inactive option. A source option without a string list
    // also ends up in the empty case below.
    const std::vector<std::string> entries = i > 0 ? o.StringList(i) : std::vector<std::string>{};
    if (entries.empty()) {
        // One source only: the flatbed codes take it as it is. A feeder code feeds sheets, until
        // "no documents", only on a device that says it is sheet-fed; any other (a flatbed, a
        // virtual device) scans the one sheet it holds, so the job ends after it instead of
        // scanning the glass again for good.
        if (IsFeederCode(code)) {
            // Calling an empty std::function would throw, so it is tested first; the empty type
            // then counts as not sheet-fed.
            const std::string type = deviceType ? deviceType() : std::string();
            *feeder = SheetFedType(type);
            if (!*feeder)
                platform::TraceF("sane-helper: paper source %d: the device (%s) has no feeder; "
                                 "one sheet",
                                 code, type.empty() ? "type unknown" : type.c_str());
            return kOk;
        }
        if (code == 0 || code == 8)
            return kOk;
        platform::TraceF("sane-helper: paper source %d: the device has no source list", code);
        return kUnsupported;
    }
    const int pick = PickSource(entries, code);
    // Nothing is set here, so the current name is read back from the device. An unrecognised name
    // counts as no feeder, whereas an entry chosen by PickSource further down counts as one unless
    // it classifies as Flatbed.
    if (pick == kKeepSource) {
        *feeder = ClassifySource(o.GetString(i)) != SourceClass::Flatbed &&
                  ClassifySource(o.GetString(i)) != SourceClass::Other;
        return kOk;
    }
    if (pick == kNoSource) {
        platform::TraceF("sane-helper: paper source %d: the device has no such source", code);
        return kUnsupported;
    }
    const SANE_Status st = o.SetString(i, entries[static_cast<std::size_t>(pick)]);
    if (st != SANE_STATUS_GOOD) {
        platform::TraceF("sane-helper: source %s: %s",
                         entries[static_cast<std::size_t>(pick)].c_str(), ::sane_strstatus(st));
        return CodeForStatus(st);
    }
    *feeder = ClassifySource(entries[static_cast<std::size_t>(pick)]) != SourceClass::Flatbed;
    platform::TraceF("sane-helper: source %s", entries[static_cast<std::size_t>(pick)].c_str());
    return kOk;
}

// Picks a listed mode by class, then a bit depth to go with it. Finding no match is not a failure:
// the device keeps its own mode. A mode the device refuses is.
int ApplyMode(DeviceOptions& o, int colorMode) {
    const int i = o.FindUsable(SANE_NAME_SCAN_MODE);
    const std::vector<std::string> entries = i > 0 ? o.StringList(i) : std::vector<std::string>{};
    auto first = [&](ModeClass cls) -> int {
        for (std::size_t k = 0; k < entries.size(); ++k)
            if (ClassifyMode(entries[k]) == cls)
                return static_cast<int>(k);
        return -1;
    };
    int pick = -1;
    bool grayForLineart = false;
    switch (colorMode) {
    case 2:
        pick = first(ModeClass::Color);
        if (pick < 0)
            pick = first(ModeClass::Gray);
        break;
    // Colour and grey stand in for each other.
    case 1:
        pick = first(ModeClass::Gray);
        if (pick < 0)
            pick = first(ModeClass::Color);
        break;
    default:
        // Reached for every colour mode but 1 and 2.
        pick = first(ModeClass::Lineart);
        if (pick < 0) {
            // No lineart mode: grey, at depth 1 when the device offers it, else grey
            // thresholded here.
            pick = first(ModeClass::Gray);
            grayForLineart = pick >= 0;
        }
        if (pick < 0)
            pick = first(ModeClass::Color);
        break;
    }
    // A pick of 0 or more needs a non-empty list, and that needs i > 0, so i is a real option
    // index here.
    if (pick >= 0) {
        const std::string& mode = entries[static_cast<std::size_t>(pick)];
        const SANE_Status st = o.SetString(i, mode);
        if (st != SANE_STATUS_GOOD) {
            platform::TraceF("sane-helper: mode %s: %s", mode.c_str(), ::sane_strstatus(st));
            return CodeForStatus(st);
        }
        platform::TraceF("sane-helper: mode %s", mode.c_str());
    } else {
        platform::TraceF("sane-helper: no mode for colour mode %d; the device's own is converted",
                         colorMode);
    }
    const bool trueLineart =
        pick >= 0 && ClassifyMode(entries[static_cast<std::size_t>(pick)]) == ModeClass::Lineart;
    // Looked up only after the mode is set, since the mode can decide whether depth is active. A
    // true lineart mode already fixes one bit per pixel, so depth is then left alone.
    const int depth = o.FindUsable(SANE_NAME_BIT_DEPTH);
    if (depth > 0 && !trueLineart) {
        // An empty list means the depth has no word list; every value then counts as offered and
        // SetNumber fits it to the option's range. With grey standing in for lineart, {1, 8} gives
        // 1, {8, 16} gives 8 and {16} gives 16.
        const std::vector<double> offered = o.WordList(depth);
        const auto offers = [&](double v) {
            return offered.empty() || std::find(offered.begin(), offered.end(), v) != offered.end();
        };
        double want = 8;
        if (grayForLineart && offers(1))
            want = 1;
        else if (!offers(8) && offers(16))
            want = 16;
        const SANE_Status st = o.SetNumber(depth, want);
        if (st != SANE_STATUS_GOOD)
            platform::TraceF("sane-helper: depth %.0f: %s", want, ::sane_strstatus(st));
    }
    return kOk;
}

// xDpi and yDpi come in holding the request and leave with what the device kept. Asking for 310
// where the list is 300 and 600 sends 300, and both axes report 300 if the backend keeps it.
int ApplyResolution(DeviceOptions& o, int x, int y, double* xDpi, double* yDpi) {
    const int both = o.FindUsable(SANE_NAME_SCAN_RESOLUTION);
    if (both > 0) {
        double actual = x;
        const SANE_Status st = o.SetNumber(both, x, &actual);
        if (st != SANE_STATUS_GOOD) {
            platform::TraceF("sane-helper: resolution %d: %s", x, ::sane_strstatus(st));
            return CodeForStatus(st);
        }
        *xDpi = *yDpi = actual;
    }
    // Separate axis options are set after the common one and replace its figure for their axis. A
    // refusal here is no error; the requested number stands. With the common option alone, y is
    // never sent and both axes carry the value kept for x.
    const int xr = o.FindUsable(SANE_NAME_SCAN_X_RESOLUTION);
    if (xr > 0 && o.SetNumber(xr, x, xDpi) != SANE_STATUS_GOOD)
        *xDpi = x;
    const int yr = o.FindUsable(SANE_NAME_SCAN_Y_RESOLUTION);
    if (yr > 0 && o.SetNumber(yr, y, yDpi) != SANE_STATUS_GOOD)
        *yDpi = y;
    if (*xDpi <= 0)
        *xDpi = x;
    if (*yDpi <= 0)
        *yDpi = y;
    platform::TraceF("sane-helper: resolution %.2f x %.2f dpi", *xDpi, *yDpi);
    return kOk;
}

void ApplyWindow(DeviceOptions& o, const ConfigureRequest& c, double xDpi, double yDpi) {
    struct Edge {
        const char* name;
        std::int32_t value; // 1/1200 inch
        double dpi;
    } edges[] = {{SANE_NAME_SCAN_TL_X, c.left, xDpi},
                 {SANE_NAME_SCAN_TL_Y, c.top, yDpi},
                 {SANE_NAME_SCAN_BR_X, c.right, xDpi},
                 {SANE_NAME_SCAN_BR_Y, c.bottom, yDpi}};
    // A right edge of 10200 is 8.5 inches: 215.9 in millimetres, or 2550 for a device counting
    // pixels at 300 dpi. An edge the device doesn't offer is skipped and the others are still set.
    for (const Edge& e : edges) {
        const int i = o.FindUsable(e.name);
        if (i < 0)
            continue;
        const SANE_Option_Descriptor* d = o.Desc(i);
        // Millimetres for most devices; a device that counts in pixels counts them at the
        // scan resolution.
        const double v =
            d->unit == SANE_UNIT_PIXEL ? e.value * e.dpi / 1200.0 : e.value * 25.4 / 1200.0;
        double actual = v;
        const SANE_Status st = o.SetNumber(i, v, &actual);
        // The tolerance is in the option's own unit, so rounding to the device's grid stays quiet
        // and a shift of more than one millimetre or pixel is traced.
        if (st != SANE_STATUS_GOOD)
            platform::TraceF("sane-helper: %s %.2f: %s", e.name, v, ::sane_strstatus(st));
        else if (std::fabs(actual - v) > 1.0)
            platform::TraceF("sane-helper: %s %.2f limited to %.2f", e.name, v, actual);
    }
}

void ApplyThreshold(DeviceOptions& o, int threshold) {
    if (threshold < 0)
        return;
    const int i = o.FindUsable(SANE_NAME_THRESHOLD);
    if (i < 0)
        return;
    const SANE_Option_Descriptor* d = o.Desc(i);
    const int t = std::clamp(threshold, 0, 255);
    double v = t;
    // Stretches 0..255 onto the option's own scale: 128 becomes about 50.2 percent, and in a range
    // of -127 to 127, 0 gives -127 and 255 gives 127. Without a percent unit or a range the number
    // goes out unchanged.
    if (d->unit == SANE_UNIT_PERCENT) {
        v = t * 100.0 / 255.0;
    } else if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range) {
        const double lo = DeviceOptions::ToDouble(d, d->constraint.range->min);
        const double hi = DeviceOptions::ToDouble(d, d->constraint.range->max);
        v = lo + (hi - lo) * t / 255.0;
    }
    if (o.SetNumber(i, v) != SANE_STATUS_GOOD)
        platform::TraceF("sane-helper: threshold not set");
}

// The gamma arrives in tenths, so 18 means 1.8; zero or less leaves the device's setting alone. A
// single gamma number is preferred, and a table is built only for a device without one.
void ApplyGamma(DeviceOptions& o, int gammaTenths) {
    if (gammaTenths <= 0)
        return;
    const double gamma = gammaTenths / 10.0;
    const int analog = o.FindUsable(SANE_NAME_ANALOG_GAMMA);
    if (analog > 0) {
        if (o.SetNumber(analog, gamma) != SANE_STATUS_GOOD)
            platform::TraceF("sane-helper: gamma not set");
        return;
    }
    // Must come before the search for the table: backends commonly keep the table inactive until
    // custom gamma is on, and FindUsable passes over inactive options.
    const int custom = o.FindUsable(SANE_NAME_CUSTOM_GAMMA);
    if (custom > 0)
        o.SetBool(custom, true);
    const int table = o.FindUsable(SANE_NAME_GAMMA_VECTOR);
    if (table < 0)
        return;
    const SANE_Option_Descriptor* d = o.Desc(table);
    // The size is in bytes, so 8 means two words. With a single word, n - 1 below would be zero
    // and the division meaningless.
    if ((d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) || d->size < 8)
        return;
    const std::size_t n = static_cast<std::size_t>(d->size) / sizeof(SANE_Word);
    double top = 255;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range)
        top = DeviceOptions::ToDouble(d, d->constraint.range->max);
    std::vector<SANE_Word> curve(n);
    // Entry k is top * in^(1/gamma). With n = 256, top = 255 and gamma 2.0, entry 64 is 255 *
    // sqrt(64/255), about 127.7, stored as 128; the first entry stays 0 and the last stays top.
    for (std::size_t k = 0; k < n; ++k) {
        const double in = static_cast<double>(k) / static_cast<double>(n - 1);
        curve[k] = DeviceOptions::FromDouble(d, std::round(top * std::pow(in, 1.0 / gamma)));
    }
    if (o.SetValue(table, curve.data()) != SANE_STATUS_GOOD)
        platform::TraceF("sane-helper: gamma table not set");
}

void ApplyPushScan(DeviceOptions& o, bool push) {
    // The button on the device started this job: a backend that would wait for the button
    // again must not.
    const int i = o.FindUsable("wait-for-button");
    if (push && i > 0)
        o.SetBool(i, false);
}

// OSTRADA_SANE_OPTIONS="name=value;name=value": device options set after the agent's
// own, for devices whose defaults need a nudge (and for the tests' test pictures).
void ApplyUserOptions(DeviceOptions& o) {
    const char* env = std::getenv("OSTRADA_SANE_OPTIONS");
    if (!env)
        return;
    std::string all(env);
    // After the last item end is size(), so pos becomes size() + 1 and the loop stops. "a=1;;b"
    // sets a to 1, skips the blank item, then passes b with an empty value.
    std::size_t pos = 0;
    while (pos <= all.size()) {
        const std::size_t end = std::min(all.find(';', pos), all.size());
        const std::string item = Trim(all.substr(pos, end - pos));
        pos = end + 1;
        if (item.empty())
            continue;
        const std::size_t eq = item.find('=');
        // The first '=' splits, so a value may contain more of them. Without one, substr(0, npos)
        // takes the whole item as the name, which is enough to press a button.
        const std::string name = Trim(item.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : Trim(item.substr(eq + 1));
        const SANE_Status st = o.SetFromText(name, value);
        if (st != SANE_STATUS_GOOD)
            platform::TraceF("sane-helper: option %s=%s: %s", name.c_str(), value.c_str(),
                             ::sane_strstatus(st));
    }
}

} // namespace

int ConfigureDevice(DeviceOptions& o, const ConfigureRequest& c,
                    const std::function<std::string()>& deviceType, bool* feeder) {
    *feeder = false;
    int code = ApplySource(o, c.source, deviceType, feeder);
    if (code == kOk)
        code = ApplyMode(o, c.colorMode);
    // Starting from the request gives ApplyWindow usable figures even on a device with no
    // resolution option.
    double xDpi = c.xDpi, yDpi = c.yDpi;
    if (code == kOk)
        code = ApplyResolution(o, c.xDpi, c.yDpi, &xDpi, &yDpi);
    if (code != kOk)
        return code;
    ApplyWindow(o, c, xDpi, yDpi);
    ApplyThreshold(o, c.threshold);
    ApplyGamma(o, c.gamma);
    ApplyPushScan(o, c.pushScan != 0);
    if (c.backRotation)
        platform::TraceF("sane-helper: back-side rotation asked; SANE has no common option for it");
    // Runs last so that the user's values win over those set above.
    ApplyUserOptions(o);
    return kOk;
}

} // namespace ostrada::sanebridge
