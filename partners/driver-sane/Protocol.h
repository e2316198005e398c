// The request/response protocol between lld.so and its helper process ostrada-sane-helper.
//
// One stream socket (a socketpair; the helper's end is its file descriptor 3) carries frames in
// both directions. A frame is an 8-byte header, {type, payload length} as two native-endian
// uint32, followed by the payload. Both ends run on the same machine, so no byte swapping.
//
// Every request gets exactly one Result. After a Start whose Result is 0 the helper streams the
// page: Rows frames and one PageEnd. While it streams it still reads requests: Cancel and Close
// end the stream (PageEnd first, then the request's Result).
//
// The rows themselves never pass through the socket. lld.so makes a ring of shared memory
// (platform/sharedring.h, kRingBytes) for each helper it starts and hands it over as the
// helper's file descriptor 4. Both ends count the bytes that went through the ring since the
// helper started: the helper writes rows (already in the agent's layout) at its count, then
// sends a Rows frame with how many it wrote; lld.so reads them in place and, as it hands them
// to the agent, sends RowsTaken frames with its own count, which frees that much of the ring.
// The helper never writes more than the ring holds beyond lld.so's last RowsTaken; lld.so sends
// RowsTaken before it waits for rows, so the two never wait for each other.
#ifndef OSTRADA_SANE_PROTOCOL_H
#define OSTRADA_SANE_PROTOCOL_H

#include <cstdint>

namespace ostrada::sanebridge {

// Largest payload either side accepts; anything longer is a protocol error.
constexpr std::uint32_t kMaxPayload = 16u << 20;
// Largest device name the helper accepts.
constexpr std::uint32_t kMaxDeviceName = 1024;
// The helper's end of the socket.
constexpr int kHelperChannelFd = 3;
// The helper's descriptor of the ring of rows, and the ring's size: room for several batches of
// rows in flight, so that the device is read on while the agent stores rows.
constexpr int kHelperRingFd = 4;
constexpr std::uint32_t kRingBytes = 4u << 20;
// A batch of rows: what the helper gathers before it sends a Rows frame (unless rows wait
// longer than a moment, see the helpers' streams).
constexpr std::uint32_t kRowBatch = 256u << 10;

enum MsgType : std::uint32_t {
    kOpen = 1,      // payload: the SANE device name (no terminator)
    kConfigure = 2, // payload: ConfigureRequest
    kParams = 3,    // no payload
    kStart = 4,     // no payload
    kCancel = 5,    // no payload
    kClose = 6,     // no payload
    kRowsTaken = 7, // payload: RingCount (lld.so's; needs no Result)
    kResult = 101,  // payload: Result
    kRows = 102,    // payload: RingCount (bytes of rows just written to the ring)
    kPageEnd = 103, // payload: PageEnd
};

struct FrameHeader {
    std::uint32_t type;
    std::uint32_t length;
};
static_assert(sizeof(FrameHeader) == 8);

struct ConfigureRequest {
    std::int32_t xDpi;
    std::int32_t yDpi;
    std::int32_t colorMode; // 0 black and white, 1 grey, 2 colour
    std::int32_t left;      // window in 1/1200 inch
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
    std::int32_t toneLevel;
    std::int32_t source;    // the agent's paper source code
    std::int32_t gamma;     // tenths (18 = 1.8); <= 0 leaves the device's gamma alone
    std::int32_t threshold; // 0..255; -1 the device's default
    std::int32_t pushScan;
    std::int32_t backRotation;
};
static_assert(sizeof(ConfigureRequest) == 13 * 4);

// The answer to every request. value1..3 by request:
//   Configure: value1 = 1 when the chosen source is a sheet feeder.
//   Params:    value1 = pixels per line, value2 = lines (-1 unknown), value3 = bytes per row.
//   Start:     value1 = lines of the page (-1 unknown).
struct Result {
    std::int32_t code;       // driver code (DriverCodes.h), 0 success
    std::int32_t saneStatus; // the SANE status behind it, for the trace
    std::int32_t value1;
    std::int32_t value2;
    std::int32_t value3;
};
static_assert(sizeof(Result) == 20);

struct PageEnd {
    std::int32_t code; // 0: the device ended the page normally
    std::int32_t saneStatus;
};
static_assert(sizeof(PageEnd) == 8);

struct RingCount {
    std::uint64_t bytes;
};
static_assert(sizeof(RingCount) == 8);

// Bytes of one row in the agent's layout.
inline std::uint32_t RowBytes(int bitsPerPixel, int pixelsPerLine) {
    if (bitsPerPixel <= 0 || pixelsPerLine <= 0)
        return 0;
    return static_cast<std::uint32_t>(
        (static_cast<std::uint64_t>(bitsPerPixel) * static_cast<std::uint64_t>(pixelsPerLine) + 7) /
        8);
}

inline int BitsForColorMode(int colorMode) {
    switch (colorMode) {
    case 0:
        return 1;
    case 1:
        return 8;
    case 2:
        return 24;
    default:
        return 0;
    }
}

} // namespace ostrada::sanebridge

#endif
