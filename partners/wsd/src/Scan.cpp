/*
 * Turns scan service messages into SOAP text and back, for both the client and the device side of
 * the exchange. The Build functions wrap their body in a request header or in a reply header made
 * from the request, and compose it with the Write helpers. The Parse functions ask for the
 * expected body element first, then use the Read helpers, which return false with a text in error.
 * The two helper sets mirror each other, so a change in one usually needs its match in the other.
 * Limits on numbers, list lengths and text apply when reading; writing does not check them.
 */
#include "wsd/Scan.h"

#include "Body.h"

#include <array>
#include <cctype>

namespace ostrada::wsd {
namespace {

constexpr std::string_view kS = ns::kScan;

// Sizes up to 1000 inches, resolutions up to 100000 dpi, counts up to a million: far beyond any
// device, small enough that products of them fit an int64.
constexpr int kMaxSize = 1000 * 1000;
constexpr int kMaxRes = 100000;
constexpr int kMaxCount = 1000000;
// Too many resolutions or colours make a message fail, while text lists, conditions and active
// jobs are silently cut at this count.
constexpr std::size_t kMaxListed = 64;
constexpr std::size_t kMaxText = 1024;

// The position is the numeric value of the InputSource, in both directions of conversion, so the
// order must be that of the enum.
constexpr std::array<std::string_view, 3> kSources = {"Platen", "ADF", "ADFDuplex"};
constexpr std::array<std::string_view, 8> kColors = {"BlackAndWhite1", "Grayscale4", "Grayscale8",
                                                     "Grayscale16",    "RGB24",      "RGB48",
                                                     "RGBa32",         "RGBa64"};
// Runs in step with kColors: index 4 is RGB24 with 24 bits, index 6 is RGBa32 with 32. A new mode
// needs an entry at the same place in both arrays and in the enum.
constexpr std::array<int, 8> kBits = {1, 4, 8, 16, 24, 48, 32, 64};

struct FaultName {
    ScanFault fault;
    std::string_view name;
};
// Searched by value or by name, so the order does not matter here, unlike in kSources and kColors.
// A fault without a row is written as "Unknown".
constexpr FaultName kFaults[] = {
    {ScanFault::None, "None"},
    {ScanFault::Unknown, "Unknown"},
    {ScanFault::ClientErrorNoImagesAvailable, "ClientErrorNoImagesAvailable"},
    {ScanFault::ClientErrorJobIdNotFound, "ClientErrorJobIdNotFound"},
    {ScanFault::ClientErrorJobTokenNotFound, "ClientErrorJobTokenNotFound"},
    {ScanFault::ClientErrorInvalidScanTicket, "ClientErrorInvalidScanTicket"},
    {ScanFault::ClientErrorFormatNotSupported, "ClientErrorFormatNotSupported"},
    {ScanFault::ClientErrorInvalidArgs, "ClientErrorInvalidArgs"},
    {ScanFault::ClientErrorNotAuthorized, "ClientErrorNotAuthorized"},
    {ScanFault::ClientErrorInvalidDestinationToken, "ClientErrorInvalidDestinationToken"},
    {ScanFault::ClientErrorInvalidScanIdentifier, "ClientErrorInvalidScanIdentifier"},
    {ScanFault::ClientErrorScanIdentifierNotFound, "ClientErrorScanIdentifierNotFound"},
    {ScanFault::ServerErrorNotAcceptingJobs, "ServerErrorNotAcceptingJobs"},
    {ScanFault::ServerErrorInternalError, "ServerErrorInternalError"},
    {ScanFault::ServerErrorTemporaryError, "ServerErrorTemporaryError"},
    {ScanFault::ServerErrorMultipleFaults, "ServerErrorMultipleFaults"},
    {ScanFault::ClientErrorInvalidJobToken, "ClientErrorInvalidJobToken"},
    {ScanFault::ClientErrorJobCancelled, "ClientErrorJobCancelled"},
};

std::string Num(int v) {
    return std::to_string(v);
}

// ---- writing ----

void WriteSize(XmlWriter& w, std::string_view local, Size2 s) {
    w.Start(kS, local)
        .Element(kS, "Width", Num(s.width))
        .Element(kS, "Height", Num(s.height))
        .End();
}

// One source's capabilities with its element prefix ("Platen", "ADF").
void WriteSource(XmlWriter& w, std::string_view prefix, const SourceCapabilities& c) {
    // With the prefix "ADF" the names become ADFResolutions, ADFColor and so on. Front and back of
    // the feeder share that prefix, and the element around them tells them apart.
    std::string p(prefix);
    WriteSize(w, p + "OpticalResolution", c.opticalResolution);
    w.Start(kS, p + "Resolutions").Start(kS, "Widths");
    for (int r : c.resolutionWidths)
        w.Element(kS, "Width", Num(r));
    w.End().Start(kS, "Heights");
    for (int r : c.resolutionHeights)
        w.Element(kS, "Height", Num(r));
    w.End().End();
    w.Start(kS, p + "Color");
    for (ColorMode m : c.colors)
        w.Element(kS, "ColorEntry", ToString(m));
    w.End();
    WriteSize(w, p + "MinimumSize", c.minimumSize);
    WriteSize(w, p + "MaximumSize", c.maximumSize);
}

// ReadSide refuses a side without a colour or a resolution, so both are written whatever their
// values.
void WriteSide(XmlWriter& w, std::string_view local, const MediaSide& m) {
    w.Start(kS, local);
    w.Start(kS, "ScanRegion")
        .Element(kS, "ScanRegionXOffset", Num(m.xOffset))
        .Element(kS, "ScanRegionYOffset", Num(m.yOffset))
        .Element(kS, "ScanRegionWidth", Num(m.width))
        .Element(kS, "ScanRegionHeight", Num(m.height))
        .End();
    w.Element(kS, "ColorProcessing", ToString(m.color));
    WriteSize(w, "Resolution", m.resolution);
    w.End();
}

// local names the outer element: DocumentParameters inside a ticket, DocumentFinalParameters in
// the reply to CreateScanJob. The content is laid out the same in both.
void WriteDocumentParameters(XmlWriter& w, std::string_view local, const DocumentParameters& d) {
    w.Start(kS, local);
    w.Element(kS, "Format", d.format);
    w.Element(kS, "ImagesToTransfer", Num(d.imagesToTransfer));
    w.Element(kS, "InputSource", ToString(d.inputSource));
    if (!d.contentType.empty())
        w.Element(kS, "ContentType", d.contentType);
    // A size with a zero or negative side counts as not given and is left out;
    // ReadDocumentParameters accepts its absence.
    if (d.inputSize.width > 0 && d.inputSize.height > 0) {
        w.Start(kS, "InputSize");
        WriteSize(w, "InputMediaSize", d.inputSize);
        w.End();
    }
    w.Start(kS, "Exposure").Element(kS, "AutoExposure", d.autoExposure ? "true" : "false").End();
    w.Start(kS, "Scaling")
        .Element(kS, "ScalingWidth", Num(d.scaling.width))
        .Element(kS, "ScalingHeight", Num(d.scaling.height))
        .End();
    w.Element(kS, "Rotation", Num(d.rotation));
    w.Start(kS, "MediaSides");
    WriteSide(w, "MediaFront", d.front);
    // The back side appears just when it is set, so a reader can tell a one-sided document by its
    // absence.
    if (d.back)
        WriteSide(w, "MediaBack", *d.back);
    w.End();
    w.End();
}

void WriteTicket(XmlWriter& w, std::string_view local, const ScanTicket& t) {
    w.Start(kS, local);
    w.Start(kS, "JobDescription")
        .Element(kS, "JobName", t.jobName)
        .Element(kS, "JobOriginatingUserName", t.jobOriginatingUserName);
    if (!t.jobInformation.empty())
        w.Element(kS, "JobInformation", t.jobInformation);
    w.End();
    WriteDocumentParameters(w, "DocumentParameters", t.document);
    w.End();
}

void WriteImageInfo(XmlWriter& w, std::string_view local, const ImageInfo& i) {
    w.Start(kS, local)
        .Element(kS, "PixelsPerLine", Num(i.pixelsPerLine))
        .Element(kS, "NumberOfLines", Num(i.numberOfLines))
        .Element(kS, "BytesPerLine", Num(i.bytesPerLine))
        .End();
}

// Writes the fields without an element around them, because JobSummary holds them directly while
// GetJobElements wants them inside JobStatus. The caller opens and closes that element.
void WriteJobStatus(XmlWriter& w, const JobStatus& s) {
    w.Element(kS, "JobId", Num(s.jobId));
    w.Element(kS, "JobState", s.jobState);
    w.Start(kS, "JobStateReasons");
    for (const auto& r : s.jobStateReasons)
        w.Element(kS, "JobStateReason", r);
    w.End();
    w.Element(kS, "ScansCompleted", Num(s.scansCompleted));
}

// <ElementData Name="wscn:X" Valid="true"> around what body writes.
template <class F> void WriteElementData(XmlWriter& w, std::string_view name, F body) {
    // body must close what it opens, as the last End here is meant for ElementData. The prefix in
    // Name is plain text in a value, so it means something only if the document binds wscn to the
    // scan namespace.
    w.Start(kS, "ElementData")
        .Attribute("Name", "wscn:" + std::string(name))
        .Attribute("Valid", "true");
    body();
    w.End();
}

void WriteRequested(XmlWriter& w, std::initializer_list<std::pair<bool, std::string_view>> names) {
    // The pairs keep their order, and those with false are skipped. RequestedName resolves these
    // names again on the device side.
    w.Start(kS, "RequestedElements");
    for (auto [want, name] : names)
        if (want)
            w.Element(kS, "Name", "wscn:" + std::string(name));
    w.End();
}

// ---- reading ----

bool OptInt(XmlNode parent, std::string_view local, int min, int max, int& out,
            std::string& error) {
    // An absent element is a success and leaves out as it was, so the default of the caller's
    // struct stays. One that is present must be an integer from min to max.
    if (!parent.Child(kS, local))
        return true;
    return detail::ChildInt(parent, kS, local, min, max, out, error);
}

bool ReadSize(XmlNode n, int max, Size2& out, std::string& error) {
    // A missing size is accepted and out keeps its value. Zero is allowed, so a caller that needs
    // a real size, like ReadSide for its resolution, makes its own check.
    if (!n)
        return true;
    return detail::ChildInt(n, kS, "Width", 0, max, out.width, error) &&
           detail::ChildInt(n, kS, "Height", 0, max, out.height, error);
}

// The count is checked before a value is converted, and one bad value fails the list and with it
// the message. Values read before the bad one stay in out.
bool ReadIntList(XmlNode list, std::string_view item, std::vector<int>& out, std::string& error) {
    auto items = list.Children(kS, item);
    if (items.size() > kMaxListed) {
        error = "too many " + std::string(item) + " values";
        return false;
    }
    for (XmlNode n : items) {
        long long v = 0;
        if (!detail::ParseInt(n.Text(), 1, kMaxRes, v)) {
            error = std::string(item) + " not a resolution";
            return false;
        }
        out.push_back(static_cast<int>(v));
    }
    return true;
}

// A missing source is no error: present is not set, and the writer leaves out a source without it.
bool ReadSource(XmlNode n, std::string_view prefix, SourceCapabilities& c, std::string& error) {
    if (!n)
        return true;
    c.present = true;
    std::string p(prefix);
    XmlNode res = n.Child(kS, p + "Resolutions");
    if (!ReadIntList(res.Child(kS, "Widths"), "Width", c.resolutionWidths, error) ||
        !ReadIntList(res.Child(kS, "Heights"), "Height", c.resolutionHeights, error))
        return false;
    auto entries = n.Child(kS, p + "Color").Children(kS, "ColorEntry");
    if (entries.size() > kMaxListed) {
        error = "too many ColorEntry values";
        return false;
    }
    for (XmlNode e : entries)
        if (auto m = ColorModeFromString(e.Text()))
            c.colors.push_back(*m); // others: not ours
    return ReadSize(n.Child(kS, p + "OpticalResolution"), kMaxRes, c.opticalResolution, error) &&
           ReadSize(n.Child(kS, p + "MinimumSize"), kMaxSize, c.minimumSize, error) &&
           ReadSize(n.Child(kS, p + "MaximumSize"), kMaxSize, c.maximumSize, error);
}

bool ReadBool(XmlNode n) {
    std::string t = n.Text();
    // Both spellings of true in XML Schema are accepted; other text, such as "TRUE", counts as
    // false.
    return t == "true" || t == "1";
}

std::vector<std::string> TextList(XmlNode list, std::string_view item) {
    std::vector<std::string> out;
    for (XmlNode n : list.Children(kS, item)) {
        // Counts the texts kept, not the items seen: empty or overlong ones take up no place.
        if (out.size() >= kMaxListed)
            break;
        std::string t = n.Text();
        if (!t.empty() && t.size() <= kMaxText)
            out.push_back(std::move(t));
    }
    return out;
}

// The device settings are optional here; what makes this fail is a source with a bad number or too
// many entries. The feeder's two sides are read with the same prefix.
bool ReadConfiguration(XmlNode n, ScannerConfiguration& c, std::string& error) {
    XmlNode ds = n.Child(kS, "DeviceSettings");
    c.formats = TextList(ds.Child(kS, "FormatsSupported"), "FormatValue");
    c.contentTypes = TextList(ds.Child(kS, "ContentTypesSupported"), "ContentTypeValue");
    c.autoExposure = ReadBool(ds.Child(kS, "AutoExposureSupported"));
    if (!ReadSource(n.Child(kS, "Platen"), "Platen", c.platen, error))
        return false;
    XmlNode adf = n.Child(kS, "ADF");
    c.adfDuplex = ReadBool(adf.Child(kS, "ADFSupportsDuplex"));
    return ReadSource(adf.Child(kS, "ADFFront"), "ADF", c.adfFront, error) &&
           ReadSource(adf.Child(kS, "ADFBack"), "ADF", c.adfBack, error);
}

bool ReadStatus(XmlNode n, ScannerStatus& s, std::string& error) {
    // The state is the one required part; reasons and conditions may be absent.
    s.state = n.ChildText(kS, "ScannerState");
    if (s.state.empty()) {
        error = "ScannerStatus without a ScannerState";
        return false;
    }
    s.stateReasons = TextList(n.Child(kS, "ScannerStateReasons"), "ScannerStateReason");
    auto conds = n.Child(kS, "ActiveConditions").Children(kS, "DeviceCondition");
    for (XmlNode c : conds) {
        if (s.activeConditions.size() >= kMaxListed)
            break;
        DeviceCondition d;
        long long id = 0;
        // An unreadable ConditionId does not discard the condition; d.id then keeps its default
        // and the texts are still reported.
        if (detail::ParseInt(c.ChildText(kS, "ConditionId"), 0, kMaxCount, id))
            d.id = static_cast<int>(id);
        d.name = c.ChildText(kS, "Name").substr(0, kMaxText);
        d.component = c.ChildText(kS, "Component").substr(0, kMaxText);
        d.severity = c.ChildText(kS, "Severity").substr(0, kMaxText);
        s.activeConditions.push_back(std::move(d));
    }
    return true;
}

bool ReadSide(XmlNode n, MediaSide& m, std::string& error) {
    XmlNode r = n.Child(kS, "ScanRegion");
    // The region is optional as a whole and in its single values; a value that is there but out of
    // range still fails the side.
    if (r && !(OptInt(r, "ScanRegionXOffset", 0, kMaxSize, m.xOffset, error) &&
               OptInt(r, "ScanRegionYOffset", 0, kMaxSize, m.yOffset, error) &&
               OptInt(r, "ScanRegionWidth", 0, kMaxSize, m.width, error) &&
               OptInt(r, "ScanRegionHeight", 0, kMaxSize, m.height, error)))
        return false;
    std::string color = n.ChildText(kS, "ColorProcessing");
    auto mode = ColorModeFromString(color);
    // Here an unknown mode is an error, unlike in the list of supported colours, since a side has
    // exactly one mode and nothing to fall back on.
    if (!mode) {
        error = "ColorProcessing missing or unknown: " + color.substr(0, 64);
        return false;
    }
    m.color = *mode;
    XmlNode res = n.Child(kS, "Resolution");
    if (!res) {
        error = "media side without a Resolution";
        return false;
    }
    // The minimum is 1, so a zero resolution is refused, unlike a zero in ReadSize.
    return detail::ChildInt(res, kS, "Width", 1, kMaxRes, m.resolution.width, error) &&
           detail::ChildInt(res, kS, "Height", 1, kMaxRes, m.resolution.height, error);
}

// Absent optional elements leave the defaults of d in place, as for the image count, input source,
// scaling and rotation. Format and MediaFront are required, and a failure midway leaves d partly
// filled.
bool ReadDocumentParameters(XmlNode n, DocumentParameters& d, std::string& error) {
    if (!n) {
        error = "DocumentParameters missing";
        return false;
    }
    d.format = n.ChildText(kS, "Format");
    // An overlong Format is refused and not cut, because a cut value would name a different
    // format.
    if (d.format.empty() || d.format.size() > kMaxText) {
        error = "Format missing";
        return false;
    }
    if (!OptInt(n, "ImagesToTransfer", 0, kMaxCount, d.imagesToTransfer, error))
        return false;
    // No InputSource keeps the default, but one that is not in kSources fails, so that a job does
    // not run from the wrong source.
    if (XmlNode src = n.Child(kS, "InputSource")) {
        auto s = InputSourceFromString(src.Text());
        if (!s) {
            error = "unknown InputSource " + src.Text().substr(0, 64);
            return false;
        }
        d.inputSource = *s;
    }
    d.contentType = n.ChildText(kS, "ContentType").substr(0, kMaxText);
    if (!ReadSize(n.Child(kS, "InputSize").Child(kS, "InputMediaSize"), kMaxSize, d.inputSize,
                  error))
        return false;
    d.autoExposure = ReadBool(n.Child(kS, "Exposure").Child(kS, "AutoExposure"));
    // Scaling may be absent, but when it is there both axes are held to 1 to 1000.
    if (XmlNode sc = n.Child(kS, "Scaling")) {
        if (!detail::ChildInt(sc, kS, "ScalingWidth", 1, 1000, d.scaling.width, error) ||
            !detail::ChildInt(sc, kS, "ScalingHeight", 1, 1000, d.scaling.height, error))
            return false;
    }
    if (!OptInt(n, "Rotation", 0, 270, d.rotation, error))
        return false;
    XmlNode sides = n.Child(kS, "MediaSides");
    XmlNode front = sides.Child(kS, "MediaFront");
    if (!front) {
        error = "MediaFront missing";
        return false;
    }
    if (!ReadSide(front, d.front, error))
        return false;
    if (XmlNode back = sides.Child(kS, "MediaBack")) {
        // Read into a local first, so d.back is set only from a complete side.
        MediaSide b;
        if (!ReadSide(back, b, error))
            return false;
        d.back = b;
    }
    return true;
}

// The job description is free text, cut at kMaxText and not required; the document parameters
// decide over success.
bool ReadTicket(XmlNode n, ScanTicket& t, std::string& error) {
    if (!n) {
        error = "ScanTicket missing";
        return false;
    }
    XmlNode jd = n.Child(kS, "JobDescription");
    t.jobName = jd.ChildText(kS, "JobName").substr(0, kMaxText);
    t.jobOriginatingUserName = jd.ChildText(kS, "JobOriginatingUserName").substr(0, kMaxText);
    t.jobInformation = jd.ChildText(kS, "JobInformation").substr(0, kMaxText);
    return ReadDocumentParameters(n.Child(kS, "DocumentParameters"), t.document, error);
}

// The upper bound for BytesPerLine is 64 * 1000000 = 64000000, which fits an int. A line of a
// million pixels at 64 bits takes 8000000 bytes and so stays well within it.
bool ReadImageInfo(XmlNode n, ImageInfo& i, std::string& error) {
    return detail::ChildInt(n, kS, "PixelsPerLine", 0, kMaxCount, i.pixelsPerLine, error) &&
           detail::ChildInt(n, kS, "NumberOfLines", 0, kMaxCount, i.numberOfLines, error) &&
           detail::ChildInt(n, kS, "BytesPerLine", 0, 64 * kMaxCount, i.bytesPerLine, error);
}

bool ReadJobStatus(XmlNode n, JobStatus& s, std::string& error) {
    // The bound 0x7fffffff is the largest 32-bit signed int, so the id fits the field. Zero is
    // accepted as an id.
    if (!detail::ChildInt(n, kS, "JobId", 0, 0x7fffffff, s.jobId, error))
        return false;
    s.jobState = n.ChildText(kS, "JobState").substr(0, kMaxText);
    if (s.jobState.empty()) {
        error = "JobStatus without a JobState";
        return false;
    }
    s.jobStateReasons = TextList(n.Child(kS, "JobStateReasons"), "JobStateReason");
    return OptInt(n, "ScansCompleted", 0, kMaxCount, s.scansCompleted, error);
}

// The element inside each valid ElementData of a list (GetScannerElements, GetJobElements).
XmlNode ElementDataChild(XmlNode list, std::string_view local) {
    // The search goes by the child element and does not look at the Name attribute. Entries marked
    // Valid="false" are passed over, an absent Valid counts as true, and an empty node tells the
    // caller that nothing was found.
    for (XmlNode d : list.Children(kS, "ElementData")) {
        if (d.Attribute("Valid").value_or("true") == "false")
            continue;
        if (XmlNode c = d.Child(kS, local))
            return c;
    }
    return {};
}

bool RequestedName(XmlNode requested, std::string_view local) {
    // Names are compared by namespace and local part, so the client may use a prefix other than
    // wscn.
    for (XmlNode n : requested.Children(kS, "Name"))
        for (const auto& q : n.TextAsQNames())
            if (q.ns == kS && q.local == local)
                return true;
    return false;
}

// Shared by the two requests of which just the job id is read. For GetJobElements the list of
// wanted elements is not looked at.
bool JobIdOnly(const SoapMessage& msg, std::string_view element, int& jobId, std::string& error) {
    XmlNode b;
    return detail::ExpectBody(msg, kS, element, b, error) &&
           detail::ChildInt(b, kS, "JobId", 0, 0x7fffffff, jobId, error);
}

} // namespace

// source must be one of the enum's values, as it serves directly as the index.
std::string_view ToString(InputSource source) {
    return kSources[static_cast<int>(source)];
}
// The match is exact, including case; "platen" gives nullopt.
std::optional<InputSource> InputSourceFromString(std::string_view text) {
    for (std::size_t i = 0; i < kSources.size(); ++i)
        if (kSources[i] == text)
            return static_cast<InputSource>(i);
    return std::nullopt;
}

std::string_view ToString(ColorMode mode) {
    return kColors[static_cast<int>(mode)];
}
std::optional<ColorMode> ColorModeFromString(std::string_view text) {
    for (std::size_t i = 0; i < kColors.size(); ++i)
        if (kColors[i] == text)
            return static_cast<ColorMode>(i);
    return std::nullopt;
}
// Gives the bits of a whole pixel, not of one channel: RGB24 gives 24 and RGB48 gives 48.
int BitsPerPixel(ColorMode mode) {
    return kBits[static_cast<int>(mode)];
}

std::string_view ToString(ScanFault fault) {
    for (const auto& f : kFaults)
        if (f.fault == fault)
            return f.name;
    return "Unknown";
}

// None is left out of the search, so a fault whose subcode reads "None" comes back as Unknown and
// is not taken for success.
ScanFault ScanFaultFromString(std::string_view localName) {
    for (const auto& f : kFaults)
        if (f.name == localName && f.fault != ScanFault::None)
            return f.fault;
    return ScanFault::Unknown;
}

// None means that the message has no fault. A fault with a subcode from another namespace gives
// Unknown, even if its local name matches one in the table.
ScanFault ScanFaultOf(const SoapMessage& msg) {
    if (!msg.fault)
        return ScanFault::None;
    if (msg.fault->subcode.ns != kS)
        return ScanFault::Unknown;
    return ScanFaultFromString(msg.fault->subcode.local);
}

std::string BuildScanFault(SoapHeader header, ScanFault fault, std::string_view reason) {
    SoapFault f;
    std::string_view name = ToString(fault);
    // SOAP 1.2 blames the requester with Sender and the service with Receiver.
    // ClientErrorJobIdNotFound gives Sender; ServerErrorInternalError gives Receiver, and so does
    // Unknown.
    f.code = {std::string(ns::kSoap), name.rfind("Client", 0) == 0 ? "Sender" : "Receiver"};
    f.subcode = {std::string(kS), std::string(name)};
    f.reason = std::string(reason);
    return BuildFault(std::move(header), f);
}

// Decodes percent escapes after the scheme: "cid:image%40host" gives "image@host". An empty result
// stands for a href that is not a cid: reference or has nothing after the scheme.
std::string ContentIdFromHref(std::string_view href) {
    if (href.size() < 5 || (href.substr(0, 4) != "cid:" && href.substr(0, 4) != "CID:"))
        return {};
    std::string out;
    for (std::size_t i = 4; i < href.size(); ++i) {
        char c = href[i];
        // Both hex digits must be there; in "cid:a%4" the '%' is kept as a plain character.
        if (c == '%' && i + 2 < href.size() &&
            std::isxdigit(static_cast<unsigned char>(href[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(href[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(href.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// At least one flag should be set: ParseGetScannerElements refuses a request that names none of
// the four elements.
std::string BuildGetScannerElements(SoapHeader header, const ScannerElementsRequest& r) {
    return BuildSoap(detail::Request(std::move(header), kActionGetScannerElements),
                     [&](XmlWriter& w) {
                         w.Start(kS, "GetScannerElementsRequest");
                         WriteRequested(w, {{r.description, "ScannerDescription"},
                                            {r.configuration, "ScannerConfiguration"},
                                            {r.status, "ScannerStatus"},
                                            {r.defaultTicket, "DefaultScanTicket"}});
                         w.End();
                     });
}

// Writes just the parts set in e, each in its own ElementData, so a request for status alone can
// get a short reply. The caller fills e to match what was asked; nothing here compares it with the
// request.
std::string BuildGetScannerElementsResponse(const SoapHeader& request, const ScannerElements& e) {
    return BuildSoap(ReplyHeader(request, kActionGetScannerElementsResponse), [&](XmlWriter& w) {
        w.Start(kS, "GetScannerElementsResponse").Start(kS, "ScannerElements");
        if (e.description)
            WriteElementData(w, "ScannerDescription", [&] {
                w.Start(kS, "ScannerDescription").Element(kS, "ScannerName", e.description->name);
                if (!e.description->info.empty())
                    w.Element(kS, "ScannerInfo", e.description->info);
                if (!e.description->location.empty())
                    w.Element(kS, "ScannerLocation", e.description->location);
                w.End();
            });
        if (e.configuration)
            WriteElementData(w, "ScannerConfiguration", [&] {
                const ScannerConfiguration& c = *e.configuration;
                w.Start(kS, "ScannerConfiguration").Start(kS, "DeviceSettings");
                w.Start(kS, "FormatsSupported");
                for (const auto& f : c.formats)
                    w.Element(kS, "FormatValue", f);
                w.End();
                if (!c.contentTypes.empty()) {
                    w.Start(kS, "ContentTypesSupported");
                    for (const auto& t : c.contentTypes)
                        w.Element(kS, "ContentTypeValue", t);
                    w.End();
                }
                // These fixed values tell the client that size detection, brightness and contrast
                // are not supported, that scaling is 100 in both directions and that rotation is
                // 0. ReadConfiguration does not read them back.
                w.Element(kS, "DocumentSizeAutoDetectSupported", "false");
                w.Element(kS, "AutoExposureSupported", c.autoExposure ? "true" : "false");
                w.Element(kS, "BrightnessSupported", "false");
                w.Element(kS, "ContrastSupported", "false");
                w.Start(kS, "ScalingRangeSupported");
                for (std::string_view axis : {"ScalingWidth", "ScalingHeight"})
                    w.Start(kS, axis)
                        .Element(kS, "MinValue", "100")
                        .Element(kS, "MaxValue", "100")
                        .End();
                w.End();
                w.Start(kS, "RotationsSupported").Element(kS, "RotationValue", "0").End();
                w.End();
                if (c.platen.present) {
                    w.Start(kS, "Platen");
                    WriteSource(w, "Platen", c.platen);
                    w.End();
                }
                // ADFBack is nested in this block, so a back side goes out only together with a
                // front side. adfDuplex is written as its own flag and is not derived from
                // adfBack.
                if (c.adfFront.present) {
                    w.Start(kS, "ADF");
                    w.Element(kS, "ADFSupportsDuplex", c.adfDuplex ? "true" : "false");
                    w.Start(kS, "ADFFront");
                    WriteSource(w, "ADF", c.adfFront);
                    w.End();
                    if (c.adfBack.present) {
                        w.Start(kS, "ADFBack");
                        WriteSource(w, "ADF", c.adfBack);
                        w.End();
                    }
                    w.End();
                }
                w.End();
            });
        if (e.status)
            WriteElementData(w, "ScannerStatus", [&] {
                const ScannerStatus& s = *e.status;
                w.Start(kS, "ScannerStatus");
                w.Element(kS, "ScannerState", s.state);
                // Empty conditions drop their element, while ScannerStateReasons below is written
                // even when empty. ReadStatus takes both forms.
                if (!s.activeConditions.empty()) {
                    w.Start(kS, "ActiveConditions");
                    for (const auto& c : s.activeConditions)
                        w.Start(kS, "DeviceCondition")
                            .Element(kS, "ConditionId", Num(c.id))
                            .Element(kS, "Name", c.name)
                            .Element(kS, "Component", c.component)
                            .Element(kS, "Severity", c.severity)
                            .End();
                    w.End();
                }
                w.Start(kS, "ScannerStateReasons");
                for (const auto& r : s.stateReasons)
                    w.Element(kS, "ScannerStateReason", r);
                w.End();
                w.End();
            });
        if (e.defaultTicket)
            WriteElementData(w, "DefaultScanTicket",
                             [&] { WriteTicket(w, "DefaultScanTicket", *e.defaultTicket); });
        w.End().End();
    });
}

std::string BuildCreateScanJob(SoapHeader header, const CreateScanJobRequest& r) {
    return BuildSoap(detail::Request(std::move(header), kActionCreateScanJob), [&](XmlWriter& w) {
        w.Start(kS, "CreateScanJobRequest");
        // Empty means not given. ParseCreateScanJob accepts a request without these two and
        // refuses more than 256 bytes in either.
        if (!r.scanIdentifier.empty())
            w.Element(kS, "ScanIdentifier", r.scanIdentifier);
        if (!r.destinationToken.empty())
            w.Element(kS, "DestinationToken", r.destinationToken);
        WriteTicket(w, "ScanTicket", r.ticket);
        w.End();
    });
}

std::string BuildCreateScanJobResponse(const SoapHeader& request, const CreateScanJobResponse& r) {
    return BuildSoap(ReplyHeader(request, kActionCreateScanJobResponse), [&](XmlWriter& w) {
        w.Start(kS, "CreateScanJobResponse");
        w.Element(kS, "JobId", Num(r.jobId));
        w.Element(kS, "JobToken", r.jobToken);
        w.Start(kS, "ImageInformation");
        // The parser insists on the front image, so it is written in any case; the back one
        // depends on the optional.
        WriteImageInfo(w, "MediaFrontImageInfo", r.front);
        if (r.back)
            WriteImageInfo(w, "MediaBackImageInfo", *r.back);
        w.End();
        WriteDocumentParameters(w, "DocumentFinalParameters", r.finalParameters);
        w.End();
    });
}

// The job is named by id and token together, the pair that CreateScanJobResponse carries.
std::string BuildRetrieveImage(SoapHeader header, const RetrieveImageRequest& r) {
    return BuildSoap(detail::Request(std::move(header), kActionRetrieveImage), [&](XmlWriter& w) {
        w.Start(kS, "RetrieveImageRequest");
        w.Element(kS, "JobId", Num(r.jobId));
        w.Element(kS, "JobToken", r.jobToken);
        w.Start(kS, "DocumentDescription").Element(kS, "DocumentName", r.documentName).End();
        w.End();
    });
}

// The image itself is not in the XML: Include points to the MIME part whose Content-ID is
// contentId, so the caller must give that part the same id. Pass it without angle brackets and
// with no character that needs a percent escape.
std::string BuildRetrieveImageResponse(const SoapHeader& request, std::string_view contentId) {
    return BuildSoap(ReplyHeader(request, kActionRetrieveImageResponse), [&](XmlWriter& w) {
        w.Start(kS, "RetrieveImageResponse").Start(kS, "ScanData");
        w.Start(ns::kXop, "Include").Attribute("href", "cid:" + std::string(contentId)).End();
        w.End().End();
    });
}

std::string BuildCancelJob(SoapHeader header, int jobId) {
    return BuildSoap(detail::Request(std::move(header), kActionCancelJob), [&](XmlWriter& w) {
        w.Start(kS, "CancelJobRequest").Element(kS, "JobId", Num(jobId)).End();
    });
}

std::string BuildCancelJobResponse(const SoapHeader& request) {
    return BuildSoap(ReplyHeader(request, kActionCancelJobResponse),
                     [&](XmlWriter& w) { w.Start(kS, "CancelJobResponse").End(); });
}

std::string BuildGetJobElements(SoapHeader header, int jobId) {
    return BuildSoap(detail::Request(std::move(header), kActionGetJobElements), [&](XmlWriter& w) {
        w.Start(kS, "GetJobElementsRequest").Element(kS, "JobId", Num(jobId));
        WriteRequested(w, {{true, "JobStatus"}, {true, "ScanTicket"}});
        w.End();
    });
}

std::string BuildGetJobElementsResponse(const SoapHeader& request, const JobElements& e) {
    return BuildSoap(ReplyHeader(request, kActionGetJobElementsResponse), [&](XmlWriter& w) {
        w.Start(kS, "GetJobElementsResponse").Start(kS, "JobElements");
        if (e.status)
            WriteElementData(w, "JobStatus", [&] {
                w.Start(kS, "JobStatus");
                WriteJobStatus(w, *e.status);
                w.End();
            });
        if (e.ticket)
            WriteElementData(w, "ScanTicket", [&] { WriteTicket(w, "ScanTicket", *e.ticket); });
        w.End().End();
    });
}

std::string BuildGetActiveJobs(SoapHeader header) {
    return BuildSoap(detail::Request(std::move(header), kActionGetActiveJobs),
                     [&](XmlWriter& w) { w.Start(kS, "GetActiveJobsRequest").End(); });
}

std::string BuildGetActiveJobsResponse(const SoapHeader& request,
                                       const std::vector<JobSummary>& jobs) {
    return BuildSoap(ReplyHeader(request, kActionGetActiveJobsResponse), [&](XmlWriter& w) {
        w.Start(kS, "GetActiveJobsResponse").Start(kS, "ActiveJobs");
        // Writes the JobSummary form, with the status fields beside the names;
        // ParseGetActiveJobsResponse reads a second form too.
        for (const auto& j : jobs) {
            w.Start(kS, "JobSummary");
            w.Element(kS, "JobName", j.jobName);
            w.Element(kS, "JobOriginatingUserName", j.jobOriginatingUserName);
            WriteJobStatus(w, j.status);
            w.End();
        }
        w.End().End();
    });
}

bool ParseGetScannerElements(const SoapMessage& msg, ScannerElementsRequest& out,
                             std::string& error) {
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "GetScannerElementsRequest", b, error))
        return false;
    XmlNode req = b.Child(kS, "RequestedElements");
    out.description = RequestedName(req, "ScannerDescription");
    out.configuration = RequestedName(req, "ScannerConfiguration");
    out.status = RequestedName(req, "ScannerStatus");
    out.defaultTicket = RequestedName(req, "DefaultScanTicket");
    // Names this code does not know are ignored as long as one known name is left; a request with
    // none fails and would otherwise get an empty reply.
    if (!out.description && !out.configuration && !out.status && !out.defaultTicket) {
        error = "GetScannerElements asks for no element this device knows";
        return false;
    }
    return true;
}

// Parts that are absent or marked invalid leave their optional empty and are no error, so the
// caller checks the ones it asked for. A part that is there but malformed fails the whole reply.
bool ParseGetScannerElementsResponse(const SoapMessage& msg, ScannerElements& out,
                                     std::string& error) {
    out = ScannerElements();
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "GetScannerElementsResponse", b, error))
        return false;
    XmlNode list = b.Child(kS, "ScannerElements");
    if (!list) {
        error = "GetScannerElementsResponse without ScannerElements";
        return false;
    }
    if (XmlNode d = ElementDataChild(list, "ScannerDescription")) {
        ScannerDescription sd;
        sd.name = d.ChildText(kS, "ScannerName").substr(0, kMaxText);
        sd.info = d.ChildText(kS, "ScannerInfo").substr(0, kMaxText);
        sd.location = d.ChildText(kS, "ScannerLocation").substr(0, kMaxText);
        out.description = sd;
    }
    if (XmlNode c = ElementDataChild(list, "ScannerConfiguration")) {
        // Filled as a local and copied over after success, so out has no half-read configuration;
        // status and ticket follow the same pattern.
        ScannerConfiguration sc;
        if (!ReadConfiguration(c, sc, error))
            return false;
        out.configuration = sc;
    }
    if (XmlNode s = ElementDataChild(list, "ScannerStatus")) {
        ScannerStatus ss;
        if (!ReadStatus(s, ss, error))
            return false;
        out.status = ss;
    }
    if (XmlNode t = ElementDataChild(list, "DefaultScanTicket")) {
        ScanTicket st;
        if (!ReadTicket(t, st, error))
            return false;
        out.defaultTicket = st;
    }
    return true;
}

bool ParseCreateScanJob(const SoapMessage& msg, CreateScanJobRequest& out, std::string& error) {
    out = CreateScanJobRequest();
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "CreateScanJobRequest", b, error))
        return false;
    out.scanIdentifier = b.ChildText(kS, "ScanIdentifier");
    out.destinationToken = b.ChildText(kS, "DestinationToken");
    // Too long is an error and not a cut, because a shortened token would no longer match the
    // issued one.
    if (out.scanIdentifier.size() > 256 || out.destinationToken.size() > 256) {
        error = "ScanIdentifier or DestinationToken longer than 256 bytes";
        return false;
    }
    return ReadTicket(b.Child(kS, "ScanTicket"), out.ticket, error);
}

bool ParseCreateScanJobResponse(const SoapMessage& msg, CreateScanJobResponse& out,
                                std::string& error) {
    out = CreateScanJobResponse();
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "CreateScanJobResponse", b, error))
        return false;
    // Id and token are read before the image data because without them the client cannot send
    // RetrieveImage.
    if (!detail::ChildInt(b, kS, "JobId", 0, 0x7fffffff, out.jobId, error) ||
        !detail::ChildToken(b, kS, "JobToken", 256, out.jobToken, error))
        return false;
    XmlNode info = b.Child(kS, "ImageInformation");
    XmlNode front = info.Child(kS, "MediaFrontImageInfo");
    if (!front) {
        error = "CreateScanJobResponse without MediaFrontImageInfo";
        return false;
    }
    if (!ReadImageInfo(front, out.front, error))
        return false;
    if (XmlNode back = info.Child(kS, "MediaBackImageInfo")) {
        ImageInfo bi;
        if (!ReadImageInfo(back, bi, error))
            return false;
        out.back = bi;
    }
    return ReadDocumentParameters(b.Child(kS, "DocumentFinalParameters"), out.finalParameters,
                                  error);
}

bool ParseRetrieveImage(const SoapMessage& msg, RetrieveImageRequest& out, std::string& error) {
    out = RetrieveImageRequest();
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "RetrieveImageRequest", b, error))
        return false;
    if (!detail::ChildInt(b, kS, "JobId", 0, 0x7fffffff, out.jobId, error) ||
        !detail::ChildToken(b, kS, "JobToken", 256, out.jobToken, error))
        return false;
    // The name is cut, not refused, as it does not identify the job.
    out.documentName =
        b.Child(kS, "DocumentDescription").ChildText(kS, "DocumentName").substr(0, 256);
    return true;
}

bool ParseRetrieveImageResponse(const SoapMessage& msg, RetrieveImageResponse& out,
                                std::string& error) {
    out = RetrieveImageResponse();
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "RetrieveImageResponse", b, error))
        return false;
    XmlNode inc = b.Child(kS, "ScanData").Child(ns::kXop, "Include");
    // The href is kept as received. Match it to a MIME part through ContentIdFromHref, which
    // removes the scheme and the escapes.
    out.includeHref = inc.Attribute("href").value_or("");
    // The decoded id serves just as a test here: no Include, no href or another scheme all end in
    // this error.
    if (ContentIdFromHref(out.includeHref).empty()) {
        error = "RetrieveImageResponse without an xop:Include cid: reference";
        return false;
    }
    return true;
}

bool ParseCancelJob(const SoapMessage& msg, int& jobId, std::string& error) {
    return JobIdOnly(msg, "CancelJobRequest", jobId, error);
}

bool ParseGetJobElements(const SoapMessage& msg, int& jobId, std::string& error) {
    return JobIdOnly(msg, "GetJobElementsRequest", jobId, error);
}

bool ParseGetJobElementsResponse(const SoapMessage& msg, JobElements& out, std::string& error) {
    out = JobElements();
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "GetJobElementsResponse", b, error))
        return false;
    XmlNode list = b.Child(kS, "JobElements");
    if (XmlNode s = ElementDataChild(list, "JobStatus")) {
        JobStatus js;
        if (!ReadJobStatus(s, js, error))
            return false;
        out.status = js;
    }
    if (XmlNode t = ElementDataChild(list, "ScanTicket")) {
        ScanTicket st;
        if (!ReadTicket(t, st, error))
            return false;
        out.ticket = st;
    }
    // Both parts missing or marked invalid would leave nothing to use, so this fails, whereas
    // ParseGetScannerElementsResponse accepts an empty result.
    if (!out.status && !out.ticket) {
        error = "GetJobElementsResponse without JobStatus or ScanTicket";
        return false;
    }
    return true;
}

bool ParseGetActiveJobsResponse(const SoapMessage& msg, std::vector<JobSummary>& out,
                                std::string& error) {
    out.clear();
    XmlNode b;
    if (!detail::ExpectBody(msg, kS, "GetActiveJobsResponse", b, error))
        return false;
    XmlNode list = b.Child(kS, "ActiveJobs");
    // Walks the children in document order because two layouts are accepted side by side. Elements
    // of other names are skipped and do not count towards the limit of 64.
    for (XmlNode j : list.Elements()) {
        if (out.size() >= kMaxListed)
            break;
        JobSummary s;
        if (j.Is(kS, "JobSummary")) {
            if (!ReadJobStatus(j, s.status, error))
                return false;
            s.jobName = j.ChildText(kS, "JobName").substr(0, kMaxText);
            s.jobOriginatingUserName =
                j.ChildText(kS, "JobOriginatingUserName").substr(0, kMaxText);
        } else if (j.Is(kS, "Job")) {
            // In a Job the status is nested in JobStatus and the names in the ticket's
            // JobDescription; the result is the same JobSummary. A job without a readable status
            // fails the whole list, with earlier jobs left in out.
            if (!ReadJobStatus(j.Child(kS, "JobStatus"), s.status, error))
                return false;
            XmlNode jd = j.Child(kS, "ScanTicket").Child(kS, "JobDescription");
            s.jobName = jd.ChildText(kS, "JobName").substr(0, kMaxText);
            s.jobOriginatingUserName =
                jd.ChildText(kS, "JobOriginatingUserName").substr(0, kMaxText);
        } else {
            continue;
        }
        out.push_back(std::move(s));
    }
    return true;
}

} // namespace ostrada::wsd
