#include "Session.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include "../../driver-sane/DriverCodes.h"
#include "DeviceName.h"
#include "ImageStream.h"
#include "States.h"
#include "platform/env.h"
#include "platform/trace.h"

namespace ostrada::wsdscan {

using namespace sanebridge;
using platform::TraceF;

namespace {

constexpr int kDefaultSilenceMs = 30000;
// The answer to lld.so's cancel and close is due within its grace of 2 s; the device's answer to
// CancelJob gets most of it.
constexpr long kCancelJobMs = 1500;
// The device's state and its job's, asked after a failure to name its cause.
constexpr long kDiagnosisMs = 3000;
constexpr std::size_t kBatch = 256 * 1024;
constexpr auto kMaxHold = std::chrono::milliseconds(100);
// An identifier the event handed on: at most this long, printable ASCII without blanks.
constexpr std::size_t kMaxIdentifier = 256;

// The limit lld.so applies (OSTRADA_SANE_TIMEOUT_MS); the helper's own requests end a little
// before it, so that the helper can still say what happened.
long RequestLimitMs() {
    long silence = kDefaultSilenceMs;
    if (const auto text = platform::GetEnvNonEmpty("OSTRADA_SANE_TIMEOUT_MS")) {
        char* end = nullptr;
        const long v = std::strtol(text->c_str(), &end, 10);
        if (*end == '\0' && v >= 100 && v <= 24L * 3600 * 1000)
            silence = v;
    }
    return std::max(100L, silence - silence / 10);
}

// One of the identifiers a press on the device's panel hands on; empty when unset or unusable.
std::string EventIdentifier(const char* variable) {
    const auto value = platform::GetEnvNonEmpty(variable);
    if (!value)
        return {};
    const bool printable = std::all_of(value->begin(), value->end(), [](char c) {
        return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    if (value->size() > kMaxIdentifier || !printable) {
        TraceF("wsd-helper: %s ignored (at most %zu printable ASCII characters without blanks)",
               variable, kMaxIdentifier);
        return {};
    }
    return *value;
}

const char* KindName(Outcome::Kind kind) {
    switch (kind) {
    case Outcome::Kind::Ok:
        return "ok";
    case Outcome::Kind::Fault:
        return "device fault";
    case Outcome::Kind::Transport:
        return "no answer";
    case Outcome::Kind::Malformed:
        return "unusable answer";
    case Outcome::Kind::Stopped:
        return "stopped";
    }
    return "?";
}

std::string SourcesOf(const wsd::ScannerConfiguration& d) {
    std::string s;
    if (d.platen.present)
        s += "platen";
    if (d.adfFront.present)
        s += s.empty() ? "feeder" : ", feeder";
    if (d.adfFront.present && (d.adfDuplex || d.adfBack.present))
        s += " (duplex)";
    return s.empty() ? "none" : s;
}

} // namespace

Session::Session(Channel& channel) : m_channel(channel), m_silenceMs(RequestLimitMs()) {}

void Session::Reply(int code, int v1, int v2, int v3) {
    const Result r{code, 0, v1, v2, v3};
    if (!m_channel.Send(kResult, &r, sizeof r))
        Shutdown();
}

void Session::OnOpen(const std::vector<std::uint8_t>& payload) {
    if (m_scanner || payload.size() > kMaxDeviceName ||
        std::find(payload.begin(), payload.end(), 0) != payload.end()) {
        Reply(kInvalid);
        return;
    }
    const std::string name(payload.begin(), payload.end());
    std::string why;
    std::string url = ServiceUrl(name, &why);
    if (url.empty()) {
        TraceF("wsd-helper: device %s refused: %s", Printable(name).c_str(), why.c_str());
        Reply(kInvalid);
        return;
    }
    auto scanner = std::make_unique<Scanner>(url, m_silenceMs);
    wsd::ScannerElements elements;
    const Outcome o = scanner->Elements(elements);
    if (!o.Ok() || !elements.configuration) {
        TraceF("wsd-helper: GetScannerElements at %s: %s: %s", url.c_str(), KindName(o.kind),
               o.Ok() ? "no ScannerConfiguration" : o.text.c_str());
        Reply(o.kind == Outcome::Kind::Fault ? CodeForFault(o.fault) : kIoError);
        return;
    }
    m_device = *elements.configuration;
    m_scanner = std::move(scanner);
    std::string formats;
    for (const std::string& f : m_device.formats)
        formats += (formats.empty() ? "" : " ") + f;
    TraceF("wsd-helper: opened %s (%s): sources %s; formats %s; state %s", url.c_str(),
           Printable(elements.description ? elements.description->name : "").c_str(),
           SourcesOf(m_device).c_str(), Printable(formats).c_str(),
           Printable(elements.status ? elements.status->state : "unknown").c_str());
    Reply(kOk);
}

void Session::OnConfigure(const std::vector<std::uint8_t>& payload) {
    if (!m_scanner || payload.size() != sizeof(ConfigureRequest)) {
        Reply(kInvalid);
        return;
    }
    ConfigureRequest c{};
    std::memcpy(&c, payload.data(), sizeof c);
    TicketChoice t = BuildTicket(m_device, c);
    m_paramsKnown = false;
    if (t.code != kOk) {
        TraceF("wsd-helper: settings refused (result %d): paper source %d: %s", t.code, c.source,
               t.reason.c_str());
        m_ticket.reset();
        Reply(t.code);
        return;
    }
    const wsd::DocumentParameters& d = t.ticket.document;
    TraceF("wsd-helper: ticket %s, %s, %dx%d dpi, %s, region %d,%d %dx%d (1/1000 inch)%s",
           std::string(wsd::ToString(d.inputSource)).c_str(),
           std::string(wsd::ToString(d.front.color)).c_str(), d.front.resolution.width,
           d.front.resolution.height, d.format.c_str(), d.front.xOffset, d.front.yOffset,
           d.front.width, d.front.height, t.backOnly ? ", backs only" : "");
    if (c.backRotation)
        TraceF("wsd-helper: back rotation asked for; the device's own orientation is kept");
    m_windowPixels = static_cast<int>(std::min<std::int64_t>(
        static_cast<std::int64_t>(c.right - c.left) * c.xDpi / 1200, INT_MAX));
    m_target = TargetFormat{BitsForColorMode(c.colorMode), 0,
                            c.threshold >= 0 ? std::clamp<int>(c.threshold, 1, 255) : 128};
    const bool feeder = t.feeder;
    m_ticket = std::move(t);
    Reply(kOk, feeder ? 1 : 0);
}

void Session::OnParams() {
    if (!m_ticket) {
        Reply(kInvalid);
        return;
    }
    // The device's rows, at most as wide as the agent's window: the agent copies each row into
    // one of its own.
    int ppl = m_ticket->expectedPixels;
    if (m_windowPixels > 0 && (ppl <= 0 || ppl > m_windowPixels))
        ppl = m_windowPixels;
    if (ppl <= 0) {
        Reply(kInvalid);
        return;
    }
    m_target.pixelsPerLine = ppl;
    m_paramsKnown = true;
    Reply(kOk, ppl, m_ticket->expectedLines > 0 ? m_ticket->expectedLines : -1,
          static_cast<int>(TargetRowBytes(m_target)));
}

int Session::CreateJob() {
    wsd::CreateScanJobRequest request;
    request.ticket = m_ticket->ticket;
    // The user's login name, which devices show beside the job.
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_name)
        request.ticket.jobOriginatingUserName = user->pw_name;
    request.scanIdentifier = EventIdentifier("OSTRADA_WSD_SCAN_IDENTIFIER");
    request.destinationToken = EventIdentifier("OSTRADA_WSD_DESTINATION_TOKEN");
    if (request.scanIdentifier.empty() != request.destinationToken.empty()) {
        // One without the other names no press the device knows.
        TraceF("wsd-helper: only one of the event's identifiers is usable; a pull job instead");
        request.scanIdentifier.clear();
        request.destinationToken.clear();
    }
    wsd::CreateScanJobResponse job;
    const Outcome o = m_scanner->CreateJob(request, job);
    if (!o.Ok()) {
        const int code = CodeFor(o);
        TraceF("wsd-helper: CreateScanJob: %s: %s; result %d", KindName(o.kind), o.text.c_str(),
               code);
        return code;
    }
    TraceF("wsd-helper: job %d created (%s), image %dx%d", job.jobId,
           request.scanIdentifier.empty() ? "pull job" : "with the event's identifiers",
           job.front.pixelsPerLine, job.front.numberOfLines);
    m_job = std::move(job);
    m_jobDone = false;
    m_images = 0;
    return kOk;
}

void Session::OnStart() {
    if (!m_scanner || !m_ticket || !m_paramsKnown) {
        Reply(kInvalid);
        return;
    }
    // A flatbed job holds one image; another start is another job. A feeder job ends when the
    // device has no more images.
    if (m_job && m_jobDone && !m_ticket->feeder)
        m_job.reset();
    if (m_job && m_jobDone) {
        Reply(kNoDocuments);
        return;
    }
    if (!m_job) {
        const int code = CreateJob();
        if (code != kOk) {
            Reply(code);
            return;
        }
    }
    RetrieveAndStream();
    if (m_pending != Pending::None) {
        const Pending p = m_pending;
        m_pending = Pending::None;
        CancelJob("cancelled by the agent");
        if (p == Pending::Close)
            OnClose();
        Reply(kOk); // the Cancel's answer
    }
}

int Session::CodeFor(const Outcome& o) {
    if (o.kind == Outcome::Kind::Stopped)
        return kStoppedByUs;
    if (o.fault == wsd::ScanFault::ClientErrorNoImagesAvailable)
        return kNoDocuments;
    // What the device says of itself explains a refusal or a cut transfer best. Asked briefly:
    // a device that has stopped answering must not use up lld.so's silence limit here.
    wsd::ScannerElements elements;
    if (m_scanner->Elements(elements, kDiagnosisMs).Ok() && elements.status) {
        const int code = CodeForConditions(ReasonsOf(*elements.status));
        if (code != kOk)
            return code;
    }
    if (m_job) {
        wsd::JobElements job;
        if (m_scanner->JobElements(m_job->jobId, job, kDiagnosisMs).Ok() && job.status) {
            const int code = CodeForJob(*job.status);
            if (code != kOk)
                return code;
        }
    }
    return o.kind == Outcome::Kind::Fault ? CodeForFault(o.fault) : kIoError;
}

int Session::RetrieveDiscarded() {
    wsd::RetrieveImageRequest request{m_job->jobId, m_job->jobToken,
                                      "ostrada-" + std::to_string(m_images + 1)};
    const Outcome o = m_scanner->RetrieveImage(
        request, [](const std::uint8_t*, std::size_t) { return true; }, [this] { return Tick(); });
    if (!o.Ok())
        return CodeFor(o);
    ++m_images;
    return kOk;
}

void Session::FailImage(int code) {
    // A fault before the image's first row answers the Start. On a later sheet the Start is
    // answered and the page ends with the fault instead, so that its first read reports it and
    // the agent shows the fault's own text (a jam, an open cover) after the pages it kept.
    if (m_answered) {
        EndPage(code);
    } else if (code == kStoppedByUs || code == kNoDocuments || m_images == 0) {
        Reply(code);
    } else {
        Reply(kOk, -1);
        EndPage(code);
    }
    if (code == kNoDocuments)
        m_jobDone = true;
}

bool Session::Tick() {
    if (Interrupted()) {
        // The device hears of the cancel first, then the transfer is cut: cut first, it would
        // take the job for one that failed.
        CancelJob("cancelled by the agent");
        return false;
    }
    return !m_answered || SendRows(false);
}

int Session::ImageCode(const Outcome& o, ImageStream& image, int number) {
    if (m_pending != Pending::None)
        return kStoppedByUs;
    if (!o.Ok() && !(o.kind == Outcome::Kind::Stopped && !image.Error().empty())) {
        const int code = CodeFor(o);
        TraceF("wsd-helper: RetrieveImage %d: %s: %s; result %d", number, KindName(o.kind),
               o.text.c_str(), code);
        return code;
    }
    if (!o.Ok() || !image.Finish()) {
        TraceF("wsd-helper: image %d: %s", number, image.Error().c_str());
        return kIoError;
    }
    return kOk;
}

void Session::RetrieveAndStream() {
    m_answered = false;
    m_pageEnded = false;
    if (m_ticket->backOnly) {
        const int code = RetrieveDiscarded();
        if (code != kOk) {
            FailImage(code);
            return;
        }
    }
    m_rows.clear();
    m_lastSend = std::chrono::steady_clock::now();
    SourceFormat source{};
    int lines = 0, rows = 0;
    const auto began = m_lastSend;
    std::uint64_t bytes = 0;
    ImageStream image(
        [&](const SourceFormat& format, int count) {
            if (!SourceIsConsistent(format))
                return false;
            source = format;
            lines = count;
            m_answered = true;
            Reply(kOk, count);
            return true;
        },
        [&](const std::uint8_t* row) {
            const std::size_t at = m_rows.size();
            m_rows.resize(at + TargetRowBytes(m_target));
            ConvertRow(source, row, m_target, m_rows.data() + at);
            // The last row ends the page at once: a device may be slow to end its answer, and
            // lld.so gives the end of a page whose rows have all arrived only a short grace.
            if (++rows == lines) {
                EndPage(kOk);
                return true;
            }
            return m_rows.size() < kBatch || SendRows(true);
        });
    const int number = m_images + 1;
    const Outcome o = m_scanner->RetrieveImage(
        {m_job->jobId, m_job->jobToken, "ostrada-" + std::to_string(number)},
        [&](const std::uint8_t* data, std::size_t size) {
            bytes += size;
            return image.Feed(data, size);
        },
        [this] { return Tick(); });
    if (const int code = ImageCode(o, image, number); code != kOk) {
        // A page whose rows have all gone out is whole, whatever became of the answer's rest.
        if (!m_pageEnded) {
            FailImage(code);
            return;
        }
    }
    ++m_images;
    if (!m_ticket->feeder)
        m_jobDone = true;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - began)
                        .count();
    TraceF("wsd-helper: image %d: %s, %d x %d pixels, %llu bytes in %lld ms", number,
           image.FormatName(), source.pixelsPerLine, image.RowsDecoded(),
           static_cast<unsigned long long>(bytes), static_cast<long long>(ms));
    EndPage(kOk);
}

bool Session::SendRows(bool force) {
    const auto now = std::chrono::steady_clock::now();
    // Nothing goes out without rows: lld.so's silence limit counts the time without a row, so
    // a device that trickles bytes and never completes a row is ended like a silent one.
    if (m_rows.empty() || (!force && now - m_lastSend < kMaxHold))
        return true;
    if (!m_channel.Send(kData, m_rows.data(), m_rows.size()))
        Shutdown();
    m_rows.clear();
    m_lastSend = now;
    return true;
}

void Session::EndPage(int code) {
    if (m_pageEnded)
        return;
    m_pageEnded = true;
    if (code == kOk && !m_rows.empty())
        SendRows(true);
    m_rows.clear();
    const sanebridge::PageEnd end{code, 0};
    if (!m_channel.Send(kPageEnd, &end, sizeof end))
        Shutdown();
}

bool Session::Interrupted() {
    if (!m_channel.Readable())
        return false;
    FrameHeader header{};
    std::vector<std::uint8_t> payload;
    if (!m_channel.Read(header, payload))
        Shutdown();
    if (header.type == kCancel || header.type == kClose) {
        m_pending = header.type == kCancel ? Pending::Cancel : Pending::Close;
        return true;
    }
    TraceF("wsd-helper: request %u refused while an image streams", header.type);
    Reply(kInvalid);
    return false;
}

void Session::CancelJob(const char* why) {
    if (!m_job || m_jobDone)
        return;
    const Outcome o = m_scanner->CancelJob(m_job->jobId, kCancelJobMs);
    TraceF("wsd-helper: CancelJob %d (%s): %s%s%s", m_job->jobId, why, KindName(o.kind),
           o.Ok() ? "" : ": ", o.Ok() ? "" : o.text.c_str());
    m_job.reset();
}

void Session::OnCancel() {
    // Between images: the rest of the job is not wanted.
    CancelJob("cancelled by the agent");
    Reply(kOk);
}

void Session::OnClose() {
    CancelJob("the device was closed before the job's end");
    Reply(kOk);
    ::_exit(0);
}

void Session::Shutdown() {
    // lld.so has gone (or broke the protocol): the device's job is ended as well.
    if (m_scanner)
        CancelJob("the agent went away");
    ::_exit(0);
}

} // namespace ostrada::wsdscan
