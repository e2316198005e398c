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

// Room for `bytes` more bytes of rows after the staged ones, at the ring's write position;
// waits while lld.so has not taken enough of the ring, and answers the requests that come
// meanwhile. Null when the stream has stopped (its end is sent).
std::uint8_t* Session::RowRoom(std::size_t bytes) {
    for (;;) {
        if (std::uint8_t* at = m_channel.RowSpace(m_staged + bytes))
            return at + m_staged;
        if (!m_channel.Readable()) {
            // Rows larger than the ring: never sent, the page fails.
            EndPage(kIoError, SANE_STATUS_NO_MEM);
            return nullptr;
        }
        if (RequestWhileStreaming())
            return nullptr;
    }
}

void Session::SendStaged(std::size_t bytes) {
    if (!m_channel.SendRows(bytes))
        Shutdown();
    m_staged -= bytes;
}

// Streams one page: its rows through the ring, Rows frames, then PageEnd.
void Session::Stream(SANE_Parameters p) {
    if (m_stall == "read")
        StallForever("read");
    SourceFormat src = Source(p);
    const std::size_t rowBytes = TargetRowBytes(m_target);
    // Rows that need no change at all (8-bit grey or colour, the agreed width, no padding).
    const bool identity = src.depth == 8 && src.pixelsPerLine == m_target.pixelsPerLine &&
                          static_cast<std::size_t>(src.bytesPerLine) == rowBytes &&
                          ((src.kind == FrameKind::Rgb && m_target.bitsPerPixel == 24) ||
                           (src.kind == FrameKind::Gray && m_target.bitsPerPixel == 8));
    m_staged = 0;
    std::vector<std::uint8_t> planes[3];
    // The device's bytes when they need converting. Never filled in advance: only what the
    // reads bring is ever touched.
    const std::size_t bufSize = std::max<std::size_t>(1u << 20, 4u * src.bytesPerLine);
    std::unique_ptr<std::uint8_t[]> buf;
    if (!identity)
        buf.reset(new std::uint8_t[bufSize]);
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
        SANE_Int room;
        std::uint8_t* target;
        if (identity) {
            // The device's rows are already the agent's: the device writes them straight
            // into the ring, after the staged bytes (whole rows and a part of one).
            target = RowRoom(kRowBatch);
            if (!target)
                return;
            room = static_cast<SANE_Int>(kRowBatch);
        } else {
            target = buf.get() + have;
            room = static_cast<SANE_Int>(std::min<std::size_t>(bufSize - have, INT_MAX));
        }
        const SANE_Status st = ::sane_read(m_handle, target, room, &len);
        if (st == SANE_STATUS_GOOD) {
            if (len < 0 || len > room) {
                EndPage(kIoError, SANE_STATUS_IO_ERROR);
                return;
            }
            if (len == 0) {
                ::usleep(1000);
                continue;
            }
            const std::size_t bpl = static_cast<std::size_t>(src.bytesPerLine);
            if (identity) {
                m_staged += static_cast<std::size_t>(len);
                if (m_staged >= kRowBatch || due()) {
                    if (const std::size_t whole = m_staged / bpl * bpl; whole > 0) {
                        SendStaged(whole);
                        sent();
                    }
                }
                continue;
            }
            have += static_cast<std::size_t>(len);
            std::size_t off = 0;
            for (; have - off >= bpl; off += bpl) {
                const std::uint8_t* row = buf.get() + off;
                if (src.kind == FrameKind::Gray || src.kind == FrameKind::Rgb) {
                    std::uint8_t* out = RowRoom(rowBytes);
                    if (!out)
                        return;
                    ConvertRow(src, row, m_target, out);
                    m_staged += rowBytes;
                    if (m_staged >= kRowBatch) {
                        SendStaged(m_staged);
                        sent();
                    }
                } else {
                    std::vector<std::uint8_t>& plane = planes[static_cast<int>(src.kind) - 2];
                    const std::size_t at = plane.size();
                    plane.resize(at + static_cast<std::size_t>(src.pixelsPerLine));
                    ExtractSamples(src, row, plane.data() + at);
                }
            }
            if (due()) {
                // Converted rows go out; a three-pass page, which has none before its last
                // frame, sends an empty frame so that lld.so knows the device is alive.
                SendStaged(m_staged);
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
        if (identity) // a part of a row at the end is no row
            m_staged = m_staged / src.bytesPerLine * src.bytesPerLine;
        if (src.kind != FrameKind::Gray && src.kind != FrameKind::Rgb &&
            !InterleavePlanes(planes, src.pixelsPerLine))
            return;
        if (m_staged > 0)
            SendStaged(m_staged);
        if (m_stall == "page-end")
            StallForever("page-end");
        EndPage(kOk, SANE_STATUS_EOF);
        return;
    }
}

bool Session::InterleavePlanes(std::vector<std::uint8_t> (&planes)[3], int ppl) {
    const std::size_t w = static_cast<std::size_t>(ppl);
    std::size_t rows = SIZE_MAX;
    for (const auto& plane : planes)
        rows = std::min(rows, plane.size() / w);
    const std::size_t rowBytes = TargetRowBytes(m_target);
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* out = RowRoom(rowBytes);
        if (!out)
            return false;
        ConvertPlanes(planes[0].data() + y * w, planes[1].data() + y * w, planes[2].data() + y * w,
                      ppl, m_target, out);
        m_staged += rowBytes;
        if (m_staged >= kRowBatch)
            SendStaged(m_staged);
    }
    return true;
}

void Session::EndPage(int code, SANE_Status status) {
    m_staged = 0;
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
        m_staged = 0;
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
