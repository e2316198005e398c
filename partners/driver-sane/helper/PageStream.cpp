#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "../DriverCodes.h"
#include "DeviceOptions.h"
#include "Session.h"
#include "platform/trace.h"

namespace ostrada::sanebridge {

SourceFormat Session::Source(const SANE_Parameters& p) {
    SourceFormat s;
    s.kind = static_cast<FrameKind>(std::clamp<int>(p.format, 0, 4));
    s.depth = p.depth;
    s.pixelsPerLine = p.pixels_per_line;
    s.bytesPerLine = p.bytes_per_line;
    return s;
}

// Streams one page: Data frames of whole agent rows, then PageEnd.
void Session::Stream(SANE_Parameters p) {
    if (m_stall == "read")
        StallForever("read");
    constexpr std::size_t kBatch = 256 * 1024;
    SourceFormat src = Source(p);
    const std::size_t rowBytes = TargetRowBytes(m_target);
    // Rows that need no change at all (8-bit grey or colour, the agreed width, no padding).
    const bool identity = src.depth == 8 && src.pixelsPerLine == m_target.pixelsPerLine &&
                          static_cast<std::size_t>(src.bytesPerLine) == rowBytes &&
                          ((src.kind == FrameKind::Rgb && m_target.bitsPerPixel == 24) ||
                           (src.kind == FrameKind::Gray && m_target.bitsPerPixel == 8));
    std::vector<std::uint8_t> out;
    out.reserve(kBatch + rowBytes);
    std::vector<std::uint8_t> planes[3];
    // Never filled in advance: a batch uses the first few hundred KiB of it, and only what
    // the reads bring is ever touched.
    const std::size_t bufSize = std::max<std::size_t>(1u << 20, 4u * src.bytesPerLine);
    const std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bufSize]);
    std::size_t have = 0;
    // Rows wait for a batch at most this long: a slow device must not look silent to
    // lld.so, which counts the time without a byte.
    constexpr auto kMaxHold = std::chrono::milliseconds(100);
    auto lastSend = std::chrono::steady_clock::now();
    const auto due = [&] { return std::chrono::steady_clock::now() - lastSend >= kMaxHold; };
    const auto sent = [&] { lastSend = std::chrono::steady_clock::now(); };

    for (;;) {
        if (m_channel.Readable() && RequestWhileStreaming())
            return;
        SANE_Int len = 0;
        const SANE_Int room = static_cast<SANE_Int>(std::min<std::size_t>(bufSize - have, INT_MAX));
        const SANE_Status st = ::sane_read(m_handle, buf.get() + have, room, &len);
        if (st == SANE_STATUS_GOOD) {
            if (len < 0 || len > room) {
                EndPage(kIoError, SANE_STATUS_IO_ERROR);
                return;
            }
            if (len == 0) {
                ::usleep(1000);
                continue;
            }
            have += static_cast<std::size_t>(len);
            const std::size_t bpl = static_cast<std::size_t>(src.bytesPerLine);
            std::size_t off = 0;
            if (identity) {
                // The device's rows are already the agent's: gather a batch in the read
                // buffer and send it from there.
                if (have < kBatch && have + bpl <= bufSize && !due())
                    continue;
                const std::size_t whole = have / bpl * bpl;
                if (whole > 0) {
                    if (!m_channel.Send(kData, buf.get(), whole))
                        Shutdown();
                    sent();
                }
                off = whole;
            }
            for (; have - off >= bpl; off += bpl) {
                const std::uint8_t* row = buf.get() + off;
                if (src.kind == FrameKind::Gray || src.kind == FrameKind::Rgb) {
                    const std::size_t at = out.size();
                    out.resize(at + rowBytes);
                    ConvertRow(src, row, m_target, out.data() + at);
                    if (out.size() >= kBatch) {
                        if (!SendData(out))
                            Shutdown();
                        sent();
                    }
                } else {
                    std::vector<std::uint8_t>& plane = planes[static_cast<int>(src.kind) - 2];
                    const std::size_t at = plane.size();
                    plane.resize(at + static_cast<std::size_t>(src.pixelsPerLine));
                    ExtractSamples(src, row, plane.data() + at);
                }
            }
            if (due() && !identity) {
                // Converted rows go out; a three-pass page, which has none before its last
                // frame, sends an empty frame so that lld.so knows the device is alive.
                if (!(out.empty() ? m_channel.Send(kData, nullptr, 0) : SendData(out)))
                    Shutdown();
                sent();
            }
            std::memmove(buf.get(), buf.get() + off, have - off);
            have -= off;
            continue;
        }
        if (st != SANE_STATUS_EOF) {
            platform::TraceF("sane-helper: sane_read: %s", ::sane_strstatus(st));
            EndPage(CodeForStatus(st), st);
            return;
        }
        if (!p.last_frame && src.kind != FrameKind::Gray && src.kind != FrameKind::Rgb) {
            // A three-pass device: the next colour is a frame of its own.
            SANE_Status next = ::sane_start(m_handle);
            if (next == SANE_STATUS_GOOD)
                next = ::sane_get_parameters(m_handle, &p);
            if (next != SANE_STATUS_GOOD || !SourceIsConsistent(Source(p)) ||
                p.pixels_per_line != src.pixelsPerLine) {
                platform::TraceF("sane-helper: next frame: %s", ::sane_strstatus(next));
                EndPage(next == SANE_STATUS_GOOD ? kIoError : CodeForStatus(next), next);
                return;
            }
            src = Source(p);
            have = 0;
            continue;
        }
        if (identity && have >= static_cast<std::size_t>(src.bytesPerLine)) {
            const std::size_t whole = have / src.bytesPerLine * src.bytesPerLine;
            if (!m_channel.Send(kData, buf.get(), whole))
                Shutdown();
        }
        if (src.kind != FrameKind::Gray && src.kind != FrameKind::Rgb)
            InterleavePlanes(planes, src.pixelsPerLine, out);
        if (!out.empty() && !SendData(out))
            Shutdown();
        if (m_stall == "page-end")
            StallForever("page-end");
        EndPage(kOk, SANE_STATUS_EOF);
        return;
    }
}

void Session::InterleavePlanes(std::vector<std::uint8_t> (&planes)[3], int ppl,
                               std::vector<std::uint8_t>& out) {
    const std::size_t w = static_cast<std::size_t>(ppl);
    std::size_t rows = SIZE_MAX;
    for (const auto& plane : planes)
        rows = std::min(rows, plane.size() / w);
    const std::size_t rowBytes = TargetRowBytes(m_target);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t at = out.size();
        out.resize(at + rowBytes);
        ConvertPlanes(planes[0].data() + y * w, planes[1].data() + y * w, planes[2].data() + y * w,
                      ppl, m_target, out.data() + at);
        if (out.size() >= 256 * 1024 && !SendData(out))
            Shutdown();
    }
}

bool Session::SendData(std::vector<std::uint8_t>& out) {
    const bool ok = m_channel.Send(kData, out.data(), out.size());
    out.clear();
    return ok;
}

void Session::EndPage(int code, SANE_Status status) {
    const PageEnd end{code, static_cast<std::int32_t>(status)};
    if (!m_channel.Send(kPageEnd, &end, sizeof end))
        Shutdown();
    // Every page ends with sane_cancel, as SANE asks of a frontend; the end was sent first,
    // so a backend that hangs in it has already given the whole page.
    ::sane_cancel(m_handle);
    m_scanning = false;
}

// A request while a page streams. True when the stream must stop.
bool Session::RequestWhileStreaming() {
    FrameHeader header{};
    std::vector<std::uint8_t> payload;
    if (!m_channel.Read(header, payload))
        Shutdown();
    if (header.type == kCancel || header.type == kClose) {
        ::sane_cancel(m_handle);
        m_scanning = false;
        const PageEnd end{kStoppedByUs, SANE_STATUS_CANCELLED};
        if (!m_channel.Send(kPageEnd, &end, sizeof end))
            Shutdown();
        if (header.type == kClose)
            OnClose();
        Reply(kOk, SANE_STATUS_GOOD);
        return true;
    }
    Reply(kInvalid, SANE_STATUS_INVAL);
    return false;
}

} // namespace ostrada::sanebridge
