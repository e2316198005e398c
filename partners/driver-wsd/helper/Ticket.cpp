#include "Ticket.h"

#include <algorithm>
#include <cstdint>

#include "../../driver-sane/DriverCodes.h"
#include "Choice.h"

namespace ostrada::wsdscan {

namespace {

using sanebridge::kInvalid;
using sanebridge::kUnsupported;
using wsd::ColorMode;

bool Has(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool Offers(const wsd::SourceCapabilities& source, ColorMode mode) {
    // A device that lists no colour modes is taken to offer grey and colour.
    if (source.colors.empty())
        return mode == ColorMode::Grayscale8 || mode == ColorMode::RGB24;
    return std::find(source.colors.begin(), source.colors.end(), mode) != source.colors.end();
}

int NearestResolution(const std::vector<int>& offered, int wanted) {
    if (offered.empty())
        return wanted;
    std::vector<double> values(offered.begin(), offered.end());
    return static_cast<int>(sanebridge::NearestInList(wanted, values));
}

// The agent's source code to the device's input source; false when the device lacks it.
bool PickSource(const wsd::ScannerConfiguration& d, int code, TicketChoice& out) {
    const bool platen = d.platen.present;
    const bool feeder = d.adfFront.present;
    const bool duplex = feeder && (d.adfDuplex || d.adfBack.present);
    auto& source = out.ticket.document.inputSource;
    switch (code) {
    case 0:
        source = wsd::InputSource::Platen;
        if (!platen)
            out.reason = "the device has no flatbed";
        return platen;
    case 8: // the device's own choice: its flatbed when it has one
        source = platen ? wsd::InputSource::Platen : wsd::InputSource::Adf;
        out.feeder = !platen;
        if (!platen && !feeder)
            out.reason = "the device names no source";
        return platen || feeder;
    case 1:
    case 4:
        source = wsd::InputSource::Adf;
        out.feeder = true;
        if (!feeder)
            out.reason = "the device has no feeder";
        return feeder;
    case 2:
    case 3:
    case 5:
        source = wsd::InputSource::AdfDuplex;
        out.feeder = true;
        out.backOnly = code == 2;
        if (!duplex)
            out.reason =
                feeder ? "the device's feeder scans one side only" : "the device has no feeder";
        return duplex;
    default:
        out.reason = "unknown paper source " + std::to_string(code);
        return false;
    }
}

const wsd::SourceCapabilities& CapabilitiesOf(const wsd::ScannerConfiguration& d,
                                              wsd::InputSource source) {
    return source == wsd::InputSource::Platen ? d.platen : d.adfFront;
}

// The colour mode the device scans in for the agent's mode.
bool PickColor(const wsd::SourceCapabilities& s, int agentMode, bool pngOffered, ColorMode& mode) {
    switch (agentMode) {
    case 2:
        mode = Offers(s, ColorMode::RGB24) ? ColorMode::RGB24 : ColorMode::Grayscale8;
        break;
    case 1:
        mode = Offers(s, ColorMode::Grayscale8) ? ColorMode::Grayscale8 : ColorMode::RGB24;
        break;
    case 0:
        // One bit per pixel only where a format carries it without loss (PNG); otherwise grey,
        // which the helper turns into black and white at the agent's threshold.
        if (pngOffered && Offers(s, ColorMode::BlackAndWhite1))
            mode = ColorMode::BlackAndWhite1;
        else
            mode = Offers(s, ColorMode::Grayscale8) ? ColorMode::Grayscale8 : ColorMode::RGB24;
        break;
    default:
        return false;
    }
    return Offers(s, mode);
}

// The format the helper decodes fastest among those the device offers: JPEG for grey and
// colour (a tenth of the bytes of PNG for a photo, and libjpeg-turbo decodes it faster than zlib
// inflates), PNG for one bit per pixel (lossless and small).
std::string PickFormat(const std::vector<std::string>& offered, ColorMode mode) {
    static const char* const kColour[] = {"jfif", "exif", "png"};
    static const char* const kBinary[] = {"png", "jfif", "exif"};
    const auto& order = mode == ColorMode::BlackAndWhite1 ? kBinary : kColour;
    for (const char* f : order)
        if (Has(offered, f))
            return f;
    return {};
}

} // namespace

bool FormatIsReadable(const std::string& format) {
    return format == "jfif" || format == "exif" || format == "png";
}

int ToThousandths(int v) {
    const std::int64_t t = static_cast<std::int64_t>(v) * 1000;
    return static_cast<int>(t >= 0 ? (t + 600) / 1200 : (t - 600) / 1200);
}

TicketChoice BuildTicket(const wsd::ScannerConfiguration& d, const ConfigureRequest& c) {
    TicketChoice out;
    out.agentColorMode = c.colorMode;
    auto& doc = out.ticket.document;
    out.ticket.jobName = "Ostrada";
    if (c.xDpi <= 0 || c.yDpi <= 0 || c.right <= c.left || c.bottom <= c.top || c.left < 0 ||
        c.top < 0 || c.colorMode < 0 || c.colorMode > 2) {
        out.code = kInvalid;
        out.reason = "settings out of bounds";
        return out;
    }
    if (!PickSource(d, c.source, out)) {
        out.code = kUnsupported;
        return out;
    }
    const wsd::SourceCapabilities& s = CapabilitiesOf(d, doc.inputSource);
    ColorMode mode{};
    if (!PickColor(s, c.colorMode, Has(d.formats, "png"), mode)) {
        out.code = kUnsupported;
        out.reason =
            "the source offers no colour mode for the agent's mode " + std::to_string(c.colorMode);
        return out;
    }
    doc.format = PickFormat(d.formats, mode);
    if (doc.format.empty()) {
        out.code = kUnsupported;
        out.reason = "the device offers no format the helper reads (JPEG or PNG)";
        return out;
    }
    doc.imagesToTransfer = out.feeder ? 0 : 1;

    wsd::MediaSide side;
    side.color = mode;
    side.resolution = {
        NearestResolution(s.resolutionWidths, c.xDpi),
        NearestResolution(s.resolutionHeights.empty() ? s.resolutionWidths : s.resolutionHeights,
                          c.yDpi)};
    // The window, cut to what the source can scan.
    const int x = ToThousandths(c.left), y = ToThousandths(c.top);
    int w = ToThousandths(c.right) - x, h = ToThousandths(c.bottom) - y;
    if (s.maximumSize.width > 0)
        w = std::min(w, s.maximumSize.width - x);
    if (s.maximumSize.height > 0)
        h = std::min(h, s.maximumSize.height - y);
    if (w <= 0 || h <= 0) {
        out.code = kInvalid;
        out.reason = "the window lies outside the scan area";
        return out;
    }
    w = std::max(w, s.minimumSize.width);
    h = std::max(h, s.minimumSize.height);
    side.xOffset = x;
    side.yOffset = y;
    side.width = w;
    side.height = h;
    doc.front = side;
    if (doc.inputSource == wsd::InputSource::AdfDuplex)
        doc.back = side;
    doc.inputSize = {x + w, y + h};
    out.expectedPixels =
        static_cast<int>(static_cast<std::int64_t>(w) * side.resolution.width / 1000);
    out.expectedLines =
        static_cast<int>(static_cast<std::int64_t>(h) * side.resolution.height / 1000);
    return out;
}

} // namespace ostrada::wsdscan
