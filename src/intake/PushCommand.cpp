#include "intake/PushCommand.h"

#include <iterator>

#include "common/ResultCodes.h"
#include "common/SaveTypes.h"
#include "common/TextIds.h"
#include "intake/Settings.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::intake {

namespace {

constexpr std::uint8_t kPushHead = 0x56;
constexpr int kToneLevel = 127;

// Resolution codes 0..4: dpi on platform N and elsewhere.
constexpr int kResolutionN[] = {75, 150, 200, 300, 600};
constexpr int kResolutionOther[] = {75, 150, 300, 600, 200};

struct PaperSize {
    int nWidth;  // 1/1200 inch
    int nHeight; // 1/1200 inch
    bool bBeldaOnly;
};

// Paper codes 0..25; {0, 0} marks a code without a size.
constexpr PaperSize kPaperSizes[] = {
    {9921, 14031, false},  // 0 A4
    {6992, 9921, false},   // 1 A5
    {9921, 6992, false},   // 2 A5 landscape (portrait with the Belda flag)
    {8598, 12142, false},  // 3 B5 (JIS)
    {10205, 14031, false}, // 4 full scan area
    {10200, 13200, false}, // 5 Letter
    {4252, 2598, false},   // 6 card
    {10200, 16800, false}, // 7 Legal
    {10200, 15590, false}, // 8 216 x 330 mm
    {8315, 11811, false},  // 9 B5 (ISO)
    {4961, 6992, false},   // 10 A6
    {0, 0, false},         // 11
    {0, 0, false},         // 12
    {14031, 19842, false}, // 13 A3
    {12756, 18426, false}, // 14 8K
    {9212, 12756, false},  // 15 16K
    {12756, 9212, false},  // 16 16K landscape
    {0, 0, false},         // 17
    {9921, 14031, true},   // 18 A4, Belda only
    {0, 0, false},         // 19
    {6047, 8598, false},   // 20 B6 (JIS)
    {6616, 10204, false},  // 21 140 x 216 mm
    {13180, 20408, false}, // 22 279 x 432 mm
    {12140, 17196, false}, // 23 B4 (JIS)
    {8598, 12142, true},   // 24 B5 (JIS), Belda only
    {10200, 13200, true},  // 25 Letter, Belda only
};
constexpr PaperSize kFullScanArea = {10205, 14031, false};

PaperSize PaperSizeFor(const InstallProfile& profile, std::uint8_t code) {
    if (code == 2 && profile.isBeldaA3)
        return kPaperSizes[1];
    if (code < std::size(kPaperSizes)) {
        const PaperSize& size = kPaperSizes[code];
        // Codes without a size, and the Belda-only codes elsewhere, would leave the scan
        // window empty: they take the full scan area like any unknown code.
        if (size.nWidth != 0 && (!size.bBeldaOnly || profile.isBeldaA3))
            return size;
    }
    platform::Trace("scan size error, default full");
    return kFullScanArea;
}

int SaveTypeFor(const InstallProfile& profile, std::uint8_t code) {
    switch (code) {
    case 0:
        return SAVE_TYPE_TIFF;
    case 1:
        return SAVE_TYPE_JPEG;
    case 2:
        return SAVE_TYPE_PDF;
    case 3:
        return profile.isTavin ? SAVE_TYPE_BMP : SAVE_TYPE_OFD;
    case 4:
        return SAVE_TYPE_OFD;
    case 5:
        return SAVE_TYPE_PNG;
    default:
        platform::Trace("save type error, save default PDF");
        return SAVE_TYPE_PDF;
    }
}

bool DevicePathFits(std::string_view path) {
    return path.size() <= kMaxDevicePathBytes && platform::Utf16Length(path) <= kMaxDevicePathUnits;
}

} // namespace

std::size_t DecodedCommandLength(const InstallProfile& profile) {
    return (profile.isPlatformC || profile.isBeldaA3) ? 8 : 7;
}

std::optional<Refusal> CheckPushCommandFrame(std::span<const std::uint8_t> cmd,
                                             std::string_view devicePathUtf8,
                                             const InstallProfile& profile) {
    // The event sources hand over whole commands; anything shorter is never read past.
    if (cmd.data() == nullptr || cmd.size() < DecodedCommandLength(profile)) {
        platform::Trace("CMD line error");
        return Refusal{IDS_REFUSED_SHORT_COMMAND, kShortCommandText};
    }
    // A path the driver's 260-byte buffer cannot hold whole would reach it cut, naming
    // another device or none.
    if (devicePathUtf8.data() == nullptr || !DevicePathFits(devicePathUtf8)) {
        platform::Trace("Invalid device path.");
        return Refusal{IDS_REFUSED_DEVICE_PATH,
                       "The device path is too long: it may have at most 259 characters."};
    }
    return std::nullopt;
}

DecodedPush DecodePushCommand(std::span<const std::uint8_t> cmd, std::string_view devicePathUtf8,
                              const InstallProfile& profile, const PushScanSettings& settings) {
    if (std::optional<Refusal> refusal = CheckPushCommandFrame(cmd, devicePathUtf8, profile))
        return *refusal;
    transfer::JobDescription job;
    job.devicePath = std::string(devicePathUtf8);
    job.autoOpenFile = settings.bAutoOpenFile;
    job.openFolder = settings.bOpenFolder;
    job.openChosen = settings.bFromFile;
    job.saveFolder = settings.szSaveFolder;
    if (!settings.bSaveFolderExists) {
        platform::Trace(settings.szSaveFolder);
        return Refusal{IDS_ERR_NO_FOLDER, "", SCAN_ERR_NO_FOLDER};
    }

    if (cmd[0] != kPushHead) {
        platform::Trace("Push CMD Head error!");
        return Refusal{IDS_REFUSED_COMMAND_HEAD,
                       "The push command does not begin with the push command head."};
    }

    if (profile.isPlatformN)
        platform::Trace("g_bIsPlatformN is true!");
    if (cmd[1] >= std::size(kResolutionN)) {
        platform::Trace("Scan Resolution error");
        return Refusal{IDS_REFUSED_RESOLUTION, "The push command names an unknown resolution."};
    }
    scan::ScanParam& window = job.window;
    const int dpi = profile.isPlatformN ? kResolutionN[cmd[1]] : kResolutionOther[cmd[1]];
    window.nXResolution = dpi;
    window.nYResolution = dpi;

    if (cmd[2] > 2) {
        platform::Trace("color error");
        return Refusal{IDS_REFUSED_COLOUR, "The push command names an unknown colour mode."};
    }
    window.nColorMode = cmd[2];

    const PaperSize paper = PaperSizeFor(profile, cmd[3]);
    window.nWidth = paper.nWidth;
    window.nHeight = paper.nHeight;
    window.nLeft = 0;
    window.nTop = 0;

    job.saveType = SaveTypeFor(profile, cmd[4]);

    int source = 0;
    int multiple = 0;
    if (profile.isPlatformC) {
        if (cmd[7] == 0) {
            source = 8;
            multiple = 0;
            platform::Trace("C平台 single scan mode");
        } else if (cmd[7] == 1) {
            source = 4;
            multiple = 1;
            job.saveType = SAVE_TYPE_PDF;
            platform::Trace("C平台 multi scan mode");
        }
    } else {
        const std::uint8_t rawSource = cmd[5];
        // Source 5 is both sides as a multi-page job: it sets the multi-page request.
        bool multiPageRequest = cmd[6] == 1;
        if (profile.isPlatformN) {
            if (rawSource <= 6) {
                source = rawSource;
            } else {
                platform::Trace("ScanSource error, default flatbed");
            }
        } else if (rawSource <= 3) {
            source = rawSource;
        } else if (rawSource == 5) {
            source = 3;
            multiPageRequest = true;
        } else {
            platform::Trace("ScanSource error, default flatbed");
        }
        // The multi-page test looks at the raw source byte: any source but the flatbed
        // code 0 may deliver several sheets.
        if (rawSource != 0 || multiPageRequest) {
            multiple = 1;
            platform::Trace("multi scan mode");
        } else {
            platform::Trace("single scan mode");
        }
    }
    job.multiplePushType = multiple;
    window.nScanSource = source;

    job.backRotation = (profile.isBeldaA3 && cmd[7] == 1) ? 1 : 0;

    window.nReserved1 = 0;
    window.nToneLevel = kToneLevel;

    // 32-bit truncating arithmetic; the largest window at 600 dpi stays far below 2^31.
    job.pixelWidth = window.nWidth * window.nXResolution / 1200;
    job.pixelHeight = window.nHeight * window.nYResolution / 1200;
    platform::TraceF("the pushscan width=%d and height=%d, (%d,%d), res =%d, source is=%d, "
                     "colormode ",
                     job.pixelWidth, job.pixelHeight, window.nWidth, window.nHeight, dpi, source);
    return job;
}

} // namespace ostrada::intake
