// WS-Scan (ns::kScan): the scanner's elements, CreateScanJob with its ScanTicket, RetrieveImage
// (the image is an XOP Include referring to an MTOM part, see Mtom.h), CancelJob,
// GetJobElements, GetActiveJobs, and the device's faults as a named enum. Sizes are in
// 1/1000 inch, resolutions in dots per inch.
#pragma once

#include "wsd/Soap.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrada::wsd {

#define OSTRADA_WSCN_ACTION(x) "http://schemas.microsoft.com/windows/2006/08/wdp/scan/" x
inline constexpr std::string_view kActionGetScannerElements =
    OSTRADA_WSCN_ACTION("GetScannerElements");
inline constexpr std::string_view kActionGetScannerElementsResponse =
    OSTRADA_WSCN_ACTION("GetScannerElementsResponse");
inline constexpr std::string_view kActionCreateScanJob = OSTRADA_WSCN_ACTION("CreateScanJob");
inline constexpr std::string_view kActionCreateScanJobResponse =
    OSTRADA_WSCN_ACTION("CreateScanJobResponse");
inline constexpr std::string_view kActionRetrieveImage = OSTRADA_WSCN_ACTION("RetrieveImage");
inline constexpr std::string_view kActionRetrieveImageResponse =
    OSTRADA_WSCN_ACTION("RetrieveImageResponse");
inline constexpr std::string_view kActionCancelJob = OSTRADA_WSCN_ACTION("CancelJob");
inline constexpr std::string_view kActionCancelJobResponse =
    OSTRADA_WSCN_ACTION("CancelJobResponse");
inline constexpr std::string_view kActionGetJobElements = OSTRADA_WSCN_ACTION("GetJobElements");
inline constexpr std::string_view kActionGetJobElementsResponse =
    OSTRADA_WSCN_ACTION("GetJobElementsResponse");
inline constexpr std::string_view kActionGetActiveJobs = OSTRADA_WSCN_ACTION("GetActiveJobs");
inline constexpr std::string_view kActionGetActiveJobsResponse =
    OSTRADA_WSCN_ACTION("GetActiveJobsResponse");
#undef OSTRADA_WSCN_ACTION

// Where the paper is.
enum class InputSource { Platen, Adf, AdfDuplex };
std::string_view ToString(InputSource source); // "Platen", "ADF", "ADFDuplex"
std::optional<InputSource> InputSourceFromString(std::string_view text);

// ColorProcessing / ColorEntry values.
enum class ColorMode {
    BlackAndWhite1,
    Grayscale4,
    Grayscale8,
    Grayscale16,
    RGB24,
    RGB48,
    RGBa32,
    RGBa64
};
std::string_view ToString(ColorMode mode);
std::optional<ColorMode> ColorModeFromString(std::string_view text);
// Bits per pixel of the mode (1, 4, 8, 16, 24, 48, 32, 64).
int BitsPerPixel(ColorMode mode);

// The device's faults (the soap:Subcode value in ns::kScan), by name. Unknown covers a fault
// this list does not name (the SoapFault keeps the subcode), None no fault at all.
enum class ScanFault {
    None,
    Unknown,
    ClientErrorNoImagesAvailable, // nothing (more) to scan: the feeder is empty
    ClientErrorJobIdNotFound,
    ClientErrorJobTokenNotFound,
    ClientErrorInvalidScanTicket,
    ClientErrorFormatNotSupported,
    ClientErrorInvalidArgs,
    ClientErrorNotAuthorized,
    ClientErrorInvalidDestinationToken,
    ClientErrorInvalidScanIdentifier,
    ClientErrorScanIdentifierNotFound,
    ServerErrorNotAcceptingJobs, // busy, or not ready (cover open, jam...)
    ServerErrorInternalError,
    ServerErrorTemporaryError,
    ServerErrorMultipleFaults,
    ClientErrorInvalidJobToken, // the JobToken does not belong to the JobId
    ClientErrorJobCancelled,
};
std::string_view ToString(ScanFault fault);
ScanFault ScanFaultFromString(std::string_view localName); // Unknown when not listed
// The named fault of a parsed message: None without a fault, Unknown for a fault whose subcode
// is not one of ours (or not in ns::kScan).
ScanFault ScanFaultOf(const SoapMessage& msg);
// A fault envelope for the named fault (soap:Sender for ClientError*, soap:Receiver otherwise).
std::string BuildScanFault(SoapHeader header, ScanFault fault, std::string_view reason);

// A width and height pair (1/1000 inch, or dpi for a resolution).
struct Size2 {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size2&, const Size2&) = default;
};

// What one source (the platen, or one side of the feeder) can do.
struct SourceCapabilities {
    bool present = false;
    std::vector<ColorMode> colors;
    std::vector<int> resolutionWidths; // dpi
    std::vector<int> resolutionHeights;
    Size2 minimumSize;
    Size2 maximumSize;
    Size2 opticalResolution;
    friend bool operator==(const SourceCapabilities&, const SourceCapabilities&) = default;
};

struct ScannerDescription {
    std::string name;
    std::string info;
    std::string location;
    friend bool operator==(const ScannerDescription&, const ScannerDescription&) = default;
};

struct ScannerConfiguration {
    std::vector<std::string>
        formats; // FormatsSupported: "jfif", "png", "tiff-single-uncompressed", "dib"...
    std::vector<std::string>
        contentTypes; // ContentTypesSupported: "Auto", "Text", "Photo", "Mixed"
    bool autoExposure = false;
    SourceCapabilities platen;
    SourceCapabilities adfFront;
    SourceCapabilities adfBack; // present when the feeder scans both sides
    bool adfDuplex = false;     // ADFSupportsDuplex
    friend bool operator==(const ScannerConfiguration&, const ScannerConfiguration&) = default;
};

// One of the device's active conditions (a jam, a cover open, the feeder empty...).
struct DeviceCondition {
    int id = 0;
    std::string name;      // "InputTrayEmpty", "MediaJam", "CoverOpen", ...
    std::string component; // "ADF", "Platen", ...
    std::string severity;  // "Informational", "Warning", "Critical"
    friend bool operator==(const DeviceCondition&, const DeviceCondition&) = default;
};

struct ScannerStatus {
    std::string state;                     // "Idle", "Processing", "Stopped"
    std::vector<std::string> stateReasons; // "None", "AttentionRequired", "MediaJam", ...
    std::vector<DeviceCondition> activeConditions;
    friend bool operator==(const ScannerStatus&, const ScannerStatus&) = default;
};

// The elements a GetScannerElements request asks for.
struct ScannerElementsRequest {
    bool description = true;
    bool configuration = true;
    bool status = true;
    bool defaultTicket = false;
};

// The region of one side to scan, and how.
struct MediaSide {
    int xOffset = 0;
    int yOffset = 0;
    int width = 0;  // 1/1000 inch
    int height = 0; // 1/1000 inch
    ColorMode color = ColorMode::RGB24;
    Size2 resolution{300, 300};
    friend bool operator==(const MediaSide&, const MediaSide&) = default;
};

struct DocumentParameters {
    std::string format = "jfif";
    int imagesToTransfer = 1; // 0: as many as the feeder holds
    std::string contentType;  // empty: omitted
    InputSource inputSource = InputSource::Platen;
    Size2 inputSize; // InputMediaSize, 1/1000 inch; zero: omitted
    bool autoExposure = false;
    Size2 scaling{100, 100}; // percent
    int rotation = 0;        // degrees
    MediaSide front;
    std::optional<MediaSide> back; // for ADFDuplex
    friend bool operator==(const DocumentParameters&, const DocumentParameters&) = default;
};

struct ScanTicket {
    std::string jobName;
    std::string jobOriginatingUserName;
    std::string jobInformation;
    DocumentParameters document;
    friend bool operator==(const ScanTicket&, const ScanTicket&) = default;
};

// GetScannerElementsResponse.
struct ScannerElements {
    std::optional<ScannerDescription> description;
    std::optional<ScannerConfiguration> configuration;
    std::optional<ScannerStatus> status;
    std::optional<ScanTicket> defaultTicket;
    friend bool operator==(const ScannerElements&, const ScannerElements&) = default;
};

// CreateScanJob: scanIdentifier and destinationToken come from a panel press (both empty for a
// pull job, and then omitted).
struct CreateScanJobRequest {
    std::string scanIdentifier;
    std::string destinationToken;
    ScanTicket ticket;
    friend bool operator==(const CreateScanJobRequest&, const CreateScanJobRequest&) = default;
};

// Pixels per line, lines and bytes per line of the images the job will produce.
struct ImageInfo {
    int pixelsPerLine = 0;
    int numberOfLines = 0;
    int bytesPerLine = 0;
    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};

struct CreateScanJobResponse {
    int jobId = 0;
    std::string jobToken;
    ImageInfo front;
    std::optional<ImageInfo> back;
    DocumentParameters finalParameters; // DocumentFinalParameters
    friend bool operator==(const CreateScanJobResponse&, const CreateScanJobResponse&) = default;
};

struct RetrieveImageRequest {
    int jobId = 0;
    std::string jobToken;
    std::string documentName;
    friend bool operator==(const RetrieveImageRequest&, const RetrieveImageRequest&) = default;
};

// The RetrieveImageResponse root part: the image is the MTOM part whose Content-ID is the href
// without "cid:" (see ContentIdFromHref).
struct RetrieveImageResponse {
    std::string includeHref; // "cid:..."
    friend bool operator==(const RetrieveImageResponse&, const RetrieveImageResponse&) = default;
};
// "cid:image@x" -> "image@x" (URL-unescaped); empty when the href is not a cid: URL.
std::string ContentIdFromHref(std::string_view href);

struct JobStatus {
    int jobId = 0;
    std::string jobState; // "Pending", "Processing", "Completed", "Aborted", "Canceled", ...
    std::vector<std::string> jobStateReasons;
    int scansCompleted = 0;
    friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

struct JobSummary {
    JobStatus status;
    std::string jobName;
    std::string jobOriginatingUserName;
    friend bool operator==(const JobSummary&, const JobSummary&) = default;
};

// GetJobElementsResponse (the elements asked for: status and ticket).
struct JobElements {
    std::optional<JobStatus> status;
    std::optional<ScanTicket> ticket;
    friend bool operator==(const JobElements&, const JobElements&) = default;
};

// Builders: each sets header.action (header.to is the scan service URL; MessageID filled in when
// empty, ReplyTo anonymous). The responses reply to the request's header.
std::string BuildGetScannerElements(SoapHeader header, const ScannerElementsRequest& request);
std::string BuildGetScannerElementsResponse(const SoapHeader& request,
                                            const ScannerElements& elements);
std::string BuildCreateScanJob(SoapHeader header, const CreateScanJobRequest& request);
std::string BuildCreateScanJobResponse(const SoapHeader& request,
                                       const CreateScanJobResponse& response);
std::string BuildRetrieveImage(SoapHeader header, const RetrieveImageRequest& request);
// The root part of the MTOM answer; contentId without "cid:" and without angle brackets.
std::string BuildRetrieveImageResponse(const SoapHeader& request, std::string_view contentId);
std::string BuildCancelJob(SoapHeader header, int jobId);
std::string BuildCancelJobResponse(const SoapHeader& request);
std::string BuildGetJobElements(SoapHeader header, int jobId);
std::string BuildGetJobElementsResponse(const SoapHeader& request, const JobElements& elements);
std::string BuildGetActiveJobs(SoapHeader header);
std::string BuildGetActiveJobsResponse(const SoapHeader& request,
                                       const std::vector<JobSummary>& jobs);

// Parsers: each checks that the body is the right element of ns::kScan and reads the fields;
// a fault body is refused with the fault's reason in error (use ScanFaultOf to name it).
bool ParseGetScannerElements(const SoapMessage& msg, ScannerElementsRequest& out,
                             std::string& error);
bool ParseGetScannerElementsResponse(const SoapMessage& msg, ScannerElements& out,
                                     std::string& error);
bool ParseCreateScanJob(const SoapMessage& msg, CreateScanJobRequest& out, std::string& error);
bool ParseCreateScanJobResponse(const SoapMessage& msg, CreateScanJobResponse& out,
                                std::string& error);
bool ParseRetrieveImage(const SoapMessage& msg, RetrieveImageRequest& out, std::string& error);
bool ParseRetrieveImageResponse(const SoapMessage& msg, RetrieveImageResponse& out,
                                std::string& error);
bool ParseCancelJob(const SoapMessage& msg, int& jobId, std::string& error);
bool ParseGetJobElements(const SoapMessage& msg, int& jobId, std::string& error);
bool ParseGetJobElementsResponse(const SoapMessage& msg, JobElements& out, std::string& error);
bool ParseGetActiveJobsResponse(const SoapMessage& msg, std::vector<JobSummary>& out,
                                std::string& error);

} // namespace ostrada::wsd
