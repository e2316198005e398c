// WS-Scan messages: every request and response built and parsed back, device fixtures, the
// device's faults by name, refusals.
#include "WsdTestUtil.h"

#include "wsd/Namespaces.h"
#include "wsd/Scan.h"

#include <gtest/gtest.h>

namespace ostrada::wsd {
namespace {

using test::Parse;

// The header that every request built by Request() starts from; the address is only written into
// the message, nothing connects to it.
SoapHeader ToScanService() {
    SoapHeader h;
    h.to = "http://127.0.0.1:5358/wsd/scan";
    return h;
}

// Builds a request, checks it with xmllint and its action, and returns it parsed.
template <class F> SoapMessage Request(std::string_view action, F build) {
    std::string xml = build(ToScanService());
    // The result is empty when xmllint has nothing to complain about, so a failure prints its
    // complaint.
    EXPECT_EQ(test::Xmllint(xml), "");
    SoapMessage m = Parse(xml);
    EXPECT_EQ(m.header.action, action);
    EXPECT_EQ(m.header.to, ToScanService().to);
    // The id must be there because Reply() compares the answer's relatesTo with it; two empty
    // strings would match and prove nothing.
    EXPECT_FALSE(m.header.messageId.empty());
    return m;
}

// The counterpart of Request() for answers: checks the XML and the action, and that the answer
// refers to the message id of req. The tests pass req.header to the response builders, which is
// where that id comes from.
SoapMessage Reply(const SoapMessage& req, std::string_view action, const std::string& xml) {
    EXPECT_EQ(test::Xmllint(xml), "");
    SoapMessage m = Parse(xml);
    EXPECT_EQ(m.header.action, action);
    EXPECT_EQ(m.header.relatesTo, req.header.messageId);
    return m;
}

// Gives two quite different tickets: one image from the platen with a front side only, or a duplex
// job from the feeder with both sides. A round trip with each covers the optional back side when
// present and when absent.
ScanTicket Ticket(bool duplex) {
    ScanTicket t;
    t.jobName = "Ostrada push scan";
    t.jobOriginatingUserName = "anna";
    t.jobInformation = "profile 2";
    DocumentParameters& d = t.document;
    d.format = "jfif";
    // The duplex ticket also carries a zero through the round trip: 0 is a valid count here, while
    // Refusals shows that -1 is not.
    d.imagesToTransfer = duplex ? 0 : 1;
    d.contentType = "Auto";
    d.inputSource = duplex ? InputSource::AdfDuplex : InputSource::Platen;
    d.inputSize = {8268, 11693};
    d.autoExposure = true;
    d.front = {0, 0, 8268, 11693, ColorMode::Grayscale8, {300, 300}};
    // Left empty for a single side, so a parser that made up a back side would fail the comparison
    // of the tickets.
    if (duplex)
        d.back = MediaSide{0, 0, 8268, 11693, ColorMode::Grayscale8, {300, 300}};
    return t;
}

// Platen and feeder start from the same capabilities and differ only in the maximum size, so a
// parser that mixed them up would be caught by that.
ScannerConfiguration Configuration() {
    ScannerConfiguration c;
    c.formats = {"jfif", "dib", "png"};
    c.contentTypes = {"Auto", "Text"};
    c.autoExposure = true;
    SourceCapabilities s;
    s.present = true;
    s.colors = {ColorMode::BlackAndWhite1, ColorMode::Grayscale8, ColorMode::RGB24};
    s.resolutionWidths = {75, 150, 300, 600};
    s.resolutionHeights = {75, 150, 300, 600};
    s.minimumSize = {10, 10};
    s.maximumSize = {8500, 11690};
    s.opticalResolution = {600, 600};
    c.platen = s;
    c.adfFront = s;
    c.adfFront.maximumSize = {8500, 14000};
    // Copied after the maximum size was changed, so the back also has 14000 and not the platen's
    // 11690.
    c.adfBack = c.adfFront;
    c.adfDuplex = true;
    return c;
}

TEST(Scan, GetScannerElementsRoundTrip) {
    ScannerElementsRequest want{true, true, false, true};
    SoapMessage req = Request(kActionGetScannerElements,
                              [&](SoapHeader h) { return BuildGetScannerElements(h, want); });
    // Starts as the exact opposite of what is wanted, so the parser has to write all four flags,
    // and has to clear status as well as set the others.
    ScannerElementsRequest got{false, false, true, false};
    std::string error;
    ASSERT_TRUE(ParseGetScannerElements(req, got, error)) << error;
    EXPECT_TRUE(got.description && got.configuration && !got.status && got.defaultTicket);

    // All four elements are filled in, also the status that the request left out: the builder gets
    // only the request's header and writes what it finds in e.
    ScannerElements e;
    e.description = ScannerDescription{"Simulator", "Ostrada test device", "Loopback"};
    e.configuration = Configuration();
    e.status = ScannerStatus{"Stopped", {"MediaJam"}, {{3, "MediaJam", "ADF", "Critical"}}};
    e.defaultTicket = Ticket(false);
    SoapMessage resp = Reply(req, kActionGetScannerElementsResponse,
                             BuildGetScannerElementsResponse(req.header, e));
    ScannerElements back;
    ASSERT_TRUE(ParseGetScannerElementsResponse(resp, back, error)) << error;
    // These are optional values, so each comparison covers whether the element is there as well as
    // what it contains.
    EXPECT_EQ(back.description, e.description);
    EXPECT_EQ(back.configuration, e.configuration);
    EXPECT_EQ(back.status, e.status);
    EXPECT_EQ(back.defaultTicket, e.defaultTicket);
}

TEST(Scan, ScannerElementsDeviceFixture) {
    ScannerElements e;
    std::string error;
    // The fixture was not made by this test's builder. It can therefore show a mistake that
    // builder and parser share, which a round trip would hide.
    ASSERT_TRUE(ParseGetScannerElementsResponse(
        Parse(test::Fixture("get_scanner_elements_response.xml")), e, error))
        << error;
    // Checked before the values are dereferenced below; an absent element would otherwise be
    // undefined behaviour and not a plain test failure.
    ASSERT_TRUE(e.description && e.configuration && e.status);
    EXPECT_EQ(e.description->name, "ExampleJet 4200 (Office 2)");
    const ScannerConfiguration& c = *e.configuration;
    EXPECT_EQ(c.formats, (std::vector<std::string>{"jfif", "pdf-a", "dib"}));
    EXPECT_TRUE(c.autoExposure);
    EXPECT_TRUE(c.platen.present);
    EXPECT_EQ(c.platen.resolutionWidths, (std::vector<int>{75, 150, 300, 600}));
    EXPECT_EQ(c.platen.colors, (std::vector<ColorMode>{ColorMode::BlackAndWhite1,
                                                       ColorMode::Grayscale8, ColorMode::RGB24}));
    EXPECT_EQ(c.platen.maximumSize, (Size2{8500, 11690}));
    EXPECT_EQ(c.platen.opticalResolution, (Size2{1200, 1200}));
    EXPECT_TRUE(c.adfDuplex);
    EXPECT_TRUE(c.adfFront.present && c.adfBack.present);
    // The feeder takes longer sheets than the platen above, 14000 against 11690, so the two
    // sources cannot have been swapped.
    EXPECT_EQ(c.adfFront.maximumSize, (Size2{8500, 14000}));
    EXPECT_EQ(c.adfBack.colors.size(), 2u);
    EXPECT_EQ(e.status->state, "Stopped");
    EXPECT_EQ(e.status->stateReasons, std::vector<std::string>{"MediaJam"});
    // An ASSERT, since the next line reads the first entry.
    ASSERT_EQ(e.status->activeConditions.size(), 1u);
    EXPECT_EQ(e.status->activeConditions[0], (DeviceCondition{12, "MediaJam", "ADF", "Critical"}));
}

TEST(Scan, CreateScanJobRoundTrip) {
    for (bool duplex : {false, true}) {
        CreateScanJobRequest want;
        // Only the duplex round carries the identifier and token of a scan started at the device;
        // the other is a pull job, in which both stay empty.
        if (duplex) {
            want.scanIdentifier = "ScanID_0042_17029";
            want.destinationToken = "Client_5712";
        }
        want.ticket = Ticket(duplex);
        SoapMessage req = Request(kActionCreateScanJob,
                                  [&](SoapHeader h) { return BuildCreateScanJob(h, want); });
        CreateScanJobRequest got;
        std::string error;
        ASSERT_TRUE(ParseCreateScanJob(req, got, error)) << error;
        // Compares the whole request, ticket included, so a field that the builder or the parser
        // forgets shows up here.
        EXPECT_EQ(got, want);
        // A pull job names no press.
        EXPECT_EQ(static_cast<bool>(req.body.Child(ns::kScan, "ScanIdentifier")), duplex);

        CreateScanJobResponse resp;
        resp.jobId = 17;
        resp.jobToken = "Job_17_8843";
        // Fits the ticket, whose sizes are in thousandths of an inch: 8268 * 300 / 1000 = 2480
        // pixels by 11693 * 300 / 1000 = 3507, rounded down. At 8 bits of grey a line of 2480
        // pixels takes 2480 bytes.
        resp.front = {2480, 3507, 2480};
        if (duplex)
            resp.back = ImageInfo{2480, 3507, 2480};
        // The device reports the parameters it will really use; here it accepts what was asked, so
        // the ticket's document is expected back unchanged.
        resp.finalParameters = want.ticket.document;
        SoapMessage ans =
            Reply(req, kActionCreateScanJobResponse, BuildCreateScanJobResponse(req.header, resp));
        CreateScanJobResponse back;
        ASSERT_TRUE(ParseCreateScanJobResponse(ans, back, error)) << error;
        EXPECT_EQ(back, resp);
    }
}

TEST(Scan, CreateScanJobResponseDeviceFixture) {
    CreateScanJobResponse r;
    std::string error;
    ASSERT_TRUE(
        ParseCreateScanJobResponse(Parse(test::Fixture("create_scan_job_response.xml")), r, error))
        << error;
    EXPECT_EQ(r.jobId, 17);
    EXPECT_EQ(r.jobToken, "Job_17_8843");
    // RGB24 takes three bytes a pixel, so the last number is 3 * 2480 = 7440.
    EXPECT_EQ(r.front, (ImageInfo{2480, 3507, 7440}));
    // The fixture describes a single-sided feeder job: no back image, and the input source below
    // is Adf and not AdfDuplex.
    EXPECT_FALSE(r.back);
    EXPECT_EQ(r.finalParameters.inputSource, InputSource::Adf);
    EXPECT_EQ(r.finalParameters.imagesToTransfer, 0);
    EXPECT_EQ(r.finalParameters.front.color, ColorMode::RGB24);
    EXPECT_EQ(r.finalParameters.front.resolution, (Size2{300, 300}));
    EXPECT_EQ(r.finalParameters.front.width, 8268);
}

TEST(Scan, RetrieveImageRoundTrip) {
    RetrieveImageRequest want{17, "Job_17_8843", "IMAGE000.JPG"};
    SoapMessage req =
        Request(kActionRetrieveImage, [&](SoapHeader h) { return BuildRetrieveImage(h, want); });
    RetrieveImageRequest got;
    std::string error;
    ASSERT_TRUE(ParseRetrieveImage(req, got, error)) << error;
    EXPECT_EQ(got, want);

    SoapMessage ans = Reply(req, kActionRetrieveImageResponse,
                            BuildRetrieveImageResponse(req.header, "image17.1@ostrada"));
    RetrieveImageResponse r;
    ASSERT_TRUE(ParseRetrieveImageResponse(ans, r, error)) << error;
    // The builder is given the bare content id and adds "cid:" itself; ContentIdFromHref() takes
    // it off again, which gives the id to look for among the MIME parts.
    EXPECT_EQ(r.includeHref, "cid:image17.1@ostrada");
    EXPECT_EQ(ContentIdFromHref(r.includeHref), "image17.1@ostrada");
    // %40 is decoded to @, while the %2 at the end is too short for an escape and stays as it is.
    EXPECT_EQ(ContentIdFromHref("cid:a%40b%2"), "a@b%2");
    // A reference with another scheme gives an empty id, since it does not name a part of the same
    // message.
    EXPECT_EQ(ContentIdFromHref("http://h/x"), "");
}

TEST(Scan, JobOperationsRoundTrip) {
    std::string error;
    // Used for both operations with different numbers, 17 and then 18, so a parser that left the
    // old value in place would be noticed.
    int id = 0;
    SoapMessage cancel =
        Request(kActionCancelJob, [](SoapHeader h) { return BuildCancelJob(h, 17); });
    ASSERT_TRUE(ParseCancelJob(cancel, id, error)) << error;
    EXPECT_EQ(id, 17);
    SoapMessage cancelR =
        Reply(cancel, kActionCancelJobResponse, BuildCancelJobResponse(cancel.header));
    // This answer carries no data, so the name and namespace of its body element are all there is
    // to check.
    EXPECT_TRUE(cancelR.body.Is(ns::kScan, "CancelJobResponse"));

    SoapMessage get =
        Request(kActionGetJobElements, [](SoapHeader h) { return BuildGetJobElements(h, 18); });
    ASSERT_TRUE(ParseGetJobElements(get, id, error)) << error;
    EXPECT_EQ(id, 18);
    JobElements je;
    je.status = JobStatus{18, "Processing", {"JobScanning"}, 1};
    je.ticket = Ticket(true);
    // Status and ticket are both present here, whereas the fixture at the end of the test has a
    // status only.
    JobElements back;
    ASSERT_TRUE(ParseGetJobElementsResponse(
        Reply(get, kActionGetJobElementsResponse, BuildGetJobElementsResponse(get.header, je)),
        back, error))
        << error;
    EXPECT_EQ(back, je);

    SoapMessage active =
        Request(kActionGetActiveJobs, [](SoapHeader h) { return BuildGetActiveJobs(h); });
    EXPECT_TRUE(active.body.Is(ns::kScan, "GetActiveJobsRequest"));
    // The second job has no state reasons and a count of 0, so an empty list and a zero must
    // survive the round trip, and the order of the jobs is compared too.
    std::vector<JobSummary> jobs = {{{18, "Processing", {"JobScanning"}, 1}, "scan", "anna"},
                                    {{19, "Pending", {}, 0}, "scan 2", "bob"}};
    std::vector<JobSummary> gotJobs;
    ASSERT_TRUE(ParseGetActiveJobsResponse(Reply(active, kActionGetActiveJobsResponse,
                                                 BuildGetActiveJobsResponse(active.header, jobs)),
                                           gotJobs, error))
        << error;
    EXPECT_EQ(gotJobs, jobs);

    JobElements dev;
    ASSERT_TRUE(ParseGetJobElementsResponse(Parse(test::Fixture("get_job_elements_response.xml")),
                                            dev, error))
        << error;
    // Must hold before the status is dereferenced in the next line.
    ASSERT_TRUE(dev.status);
    EXPECT_EQ(*dev.status, (JobStatus{17, "Processing", {"JobScanningAndTransferring"}, 2}));
    EXPECT_FALSE(dev.ticket);
}

TEST(Scan, FaultsByName) {
    EXPECT_EQ(ScanFaultOf(Parse(test::Fixture("fault_no_images.xml"))),
              ScanFault::ClientErrorNoImagesAvailable);
    // An ordinary answer gives None, so callers can use the same function to ask whether there was
    // a fault at all.
    EXPECT_EQ(ScanFaultOf(Parse(test::Fixture("create_scan_job_response.xml"))), ScanFault::None);
    for (ScanFault f :
         {ScanFault::ClientErrorNoImagesAvailable, ScanFault::ServerErrorNotAcceptingJobs,
          ScanFault::ClientErrorJobIdNotFound, ScanFault::ClientErrorInvalidJobToken,
          ScanFault::ClientErrorJobCancelled, ScanFault::ServerErrorInternalError}) {
        // Each fault is built, parsed and recognised again, with a default header because no
        // request is being answered.
        std::string xml = BuildScanFault(SoapHeader(), f, "reason text");
        EXPECT_EQ(test::Xmllint(xml), "");
        SoapMessage m = Parse(xml);
        EXPECT_EQ(ScanFaultOf(m), f) << ToString(f);
        ASSERT_TRUE(m.fault);
        // The SOAP code follows from the first six letters of the name: ClientErrorJobIdNotFound
        // goes out as Sender, ServerErrorInternalError as Receiver.
        EXPECT_EQ(m.fault->code.local,
                  ToString(f).substr(0, 6) == "Client" ? "Sender" : "Receiver");
        // A parser of a response refuses the fault and says which.
        CreateScanJobResponse r;
        std::string error;
        EXPECT_FALSE(ParseCreateScanJobResponse(m, r, error));
        EXPECT_NE(error.find(ToString(f)), std::string::npos) << error;
    }
    // A name that is not in the list is still a fault, so it becomes Unknown and not None.
    EXPECT_EQ(ScanFaultFromString("ClientErrorSomethingNew"), ScanFault::Unknown);
    // None stands for the absence of a fault. A device that sent this word as its fault name must
    // not have its refusal read as success.
    EXPECT_EQ(ScanFaultFromString("None"), ScanFault::Unknown);
    // The right name in another namespace is not a WS-Scan fault.
    SoapFault other{
        {std::string(ns::kSoap), "Sender"}, {"urn:other", "ClientErrorJobIdNotFound"}, "x", ""};
    // The local name is a known one, so only the namespace urn:other can lead to Unknown.
    EXPECT_EQ(ScanFaultOf(Parse(BuildFault(SoapHeader(), other))), ScanFault::Unknown);
}

TEST(Scan, EnumsRoundTripThroughTheirNames) {
    // Checks that ToString() and ColorModeFromString() are exact inverses for these modes; a name
    // misspelt in one of them alone breaks the pair.
    for (ColorMode m : {ColorMode::BlackAndWhite1, ColorMode::Grayscale4, ColorMode::Grayscale8,
                        ColorMode::Grayscale16, ColorMode::RGB24, ColorMode::RGB48,
                        ColorMode::RGBa32, ColorMode::RGBa64})
        EXPECT_EQ(ColorModeFromString(ToString(m)), m);
    EXPECT_EQ(BitsPerPixel(ColorMode::RGB24), 24);
    EXPECT_EQ(BitsPerPixel(ColorMode::BlackAndWhite1), 1);
    EXPECT_EQ(ToString(InputSource::AdfDuplex), "ADFDuplex");
    EXPECT_EQ(InputSourceFromString("ADF"), InputSource::Adf);
    // Names are matched with their letter case, and an unknown one gives no value instead of a
    // default.
    EXPECT_FALSE(InputSourceFromString("adf"));
    // The beginning of a valid name such as RGB24 is not enough.
    EXPECT_FALSE(ColorModeFromString("RGB"));
}

TEST(Scan, Refusals) {
    // Wraps a body in an envelope whose prefix c stands for the WS-Scan namespace, so the
    // fragments below can be short and still be parsed as real messages.
    auto env = [](const std::string& body) {
        return "<s:Envelope xmlns:s='http://www.w3.org/2003/05/soap-envelope' "
               "xmlns:c='http://schemas.microsoft.com/windows/2006/08/wdp/scan'><s:Body>" +
               body + "</s:Body></s:Envelope>";
    };
    // A media side with nothing wrong in it. Cases about other fields use it, so that the field
    // under test is the only reason for the refusal.
    const std::string side =
        "<c:MediaSides><c:MediaFront><c:ColorProcessing>RGB24</c:ColorProcessing>"
        "<c:Resolution><c:Width>300</c:Width><c:Height>300</c:Height>"
        "</c:Resolution></c:MediaFront></c:MediaSides>";
    auto job = [&](const std::string& params) {
        return env("<c:CreateScanJobRequest><c:ScanTicket><c:DocumentParameters>" + params +
                   "</c:DocumentParameters></c:ScanTicket></c:CreateScanJobRequest>");
    };
    // errorPart is the name or phrase that the message must contain, which proves that the
    // intended check refused the input and not an earlier one. The huge region, 99999999999, is
    // well-formed but does not fit into a 32-bit int. The long identifier comes without a ticket,
    // so its length has to be checked before the ticket is missed.
    const struct {
        const char* name;
        std::string xml;
        const char* errorPart;
    } jobs[] = {
        {"no ticket", env("<c:CreateScanJobRequest/>"), "ScanTicket missing"},
        {"no format", job(side), "Format missing"},
        {"bad source", job("<c:Format>jfif</c:Format><c:InputSource>Drum</c:InputSource>" + side),
         "InputSource"},
        {"no front", job("<c:Format>jfif</c:Format>"), "MediaFront"},
        {"bad colour",
         job("<c:Format>jfif</c:Format><c:MediaSides><c:MediaFront><c:ColorProcessing>RGB"
             "</c:ColorProcessing></c:MediaFront></c:MediaSides>"),
         "ColorProcessing"},
        {"resolution zero",
         job("<c:Format>jfif</c:Format><c:MediaSides><c:MediaFront><c:ColorProcessing>RGB24"
             "</c:ColorProcessing><c:Resolution><c:Width>0</c:Width><c:Height>300</c:Height>"
             "</c:Resolution></c:MediaFront></c:MediaSides>"),
         "Width"},
        {"negative images",
         job("<c:Format>jfif</c:Format><c:ImagesToTransfer>-1"
             "</c:ImagesToTransfer>" +
             side),
         "ImagesToTransfer"},
        {"huge region",
         job("<c:Format>jfif</c:Format><c:MediaSides><c:MediaFront><c:ScanRegion>"
             "<c:ScanRegionWidth>99999999999</c:ScanRegionWidth></c:ScanRegion>"
             "<c:ColorProcessing>RGB24</c:ColorProcessing></c:MediaFront></c:MediaSides>"),
         "ScanRegionWidth"},
        {"long identifier",
         env("<c:CreateScanJobRequest><c:ScanIdentifier>" + std::string(300, 'x') +
             "</c:ScanIdentifier></c:CreateScanJobRequest>"),
         "longer than 256"},
    };
    for (const auto& c : jobs) {
        CreateScanJobRequest r;
        std::string error;
        // Parse() has to accept the envelope first: all of these are sound XML and SOAP, and only
        // the content of the job is wrong.
        EXPECT_FALSE(ParseCreateScanJob(Parse(c.xml), r, error)) << c.name;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    RetrieveImageResponse ri;
    // ScanData is there but empty: without the Include there is no reference to the part that
    // holds the image.
    EXPECT_FALSE(ParseRetrieveImageResponse(
        Parse(env("<c:RetrieveImageResponse><c:ScanData/></c:RetrieveImageResponse>")), ri, error));
    EXPECT_NE(error.find("xop:Include"), std::string::npos) << error;
    CreateScanJobResponse cr;
    // The job id alone is not enough, because RetrieveImage needs the token as well.
    EXPECT_FALSE(ParseCreateScanJobResponse(
        Parse(env("<c:CreateScanJobResponse><c:JobId>1</c:JobId></c:CreateScanJobResponse>")), cr,
        error));
    EXPECT_NE(error.find("JobToken"), std::string::npos) << error;
    ScannerElementsRequest ser;
    // An element name that is not known is refused, not skipped, so the client does not get an
    // answer that silently lacks something it asked for.
    EXPECT_FALSE(ParseGetScannerElements(
        Parse(env("<c:GetScannerElementsRequest><c:RequestedElements><c:Name>c:Nothing</c:Name>"
                  "</c:RequestedElements></c:GetScannerElementsRequest>")),
        ser, error));
    int id = 0;
    // A job id that is not a number must fail the parse; a default such as 0 might be taken for a
    // real job.
    EXPECT_FALSE(ParseCancelJob(Parse(env("<c:CancelJobRequest><c:JobId>x</c:JobId>"
                                          "</c:CancelJobRequest>")),
                                id, error));
    // error is used again by each call above, so finding JobId here also shows that the parser
    // replaced the older text.
    EXPECT_NE(error.find("JobId"), std::string::npos) << error;
}

} // namespace
} // namespace ostrada::wsd
