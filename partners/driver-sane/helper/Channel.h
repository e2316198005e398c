// The helper's end of the socket to lld.so: whole frames of Protocol.h in and out, and the ring
// of shared memory the rows go through. RowsTaken frames never reach the caller: the channel
// takes them in as it reads and frees that much of the ring.
#ifndef OSTRADA_SANE_HELPER_CHANNEL_H
#define OSTRADA_SANE_HELPER_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../Protocol.h"
#include "platform/sharedring.h"

namespace ostrada::sanebridge {

class Channel {
public:
    explicit Channel(int fd) : m_fd(fd) {}

    // The start both helper programs share: argv is "<program> --parent <pid>" from lld.so.
    // Ignores SIGPIPE, asks for SIGKILL when the parent ends (the helper must not outlive the
    // agent, whatever the device is doing) and closes every descriptor above the ring's.
    // False when the process was not started by that parent (main then returns 2).
    static bool EnterHelperProcess(int argc, char** argv);

    // Maps the ring of rows lld.so handed over as descriptor `fd` (kHelperRingFd). False when
    // there is none (main then returns 2).
    bool AttachRing(int fd);

    // One whole request; false when the other end has gone or broke the protocol.
    bool Read(FrameHeader& header, std::vector<std::uint8_t>& payload);

    // True when a request (or the end of the stream) waits to be read.
    bool Readable();

    // One frame of `type` with `size` bytes of payload; false when the other end has gone.
    bool Send(std::uint32_t type, const void* data, std::size_t size);

    // Where the next `bytes` bytes of rows go: the ring at the helper's count, once lld.so has
    // taken enough of what went before (this waits for it). Null, without waiting, when a
    // request waits to be read (Read returns it), when lld.so has gone (Read then fails) and
    // when `bytes` is more than the ring holds. The pointer stays good until SendRows.
    std::uint8_t* RowSpace(std::size_t bytes);
    // The first `bytes` bytes at RowSpace's pointer are rows for lld.so: one Rows frame.
    bool SendRows(std::size_t bytes);

private:
    bool ReadExact(void* data, std::size_t size);
    enum class Frame { Request, Taken, Gone };
    // Reads one frame from lld.so into m_header and m_payload; a RowsTaken frame is taken in
    // there. Gone when lld.so has gone or broke the protocol.
    Frame NextFrame();
    // One frame in: a request is held for Read (m_pending), a lost lld.so is noted (m_gone).
    void TakeFrame();
    bool HasRoom(std::size_t bytes) const;

    int m_fd;
    platform::SharedRing m_ring;
    std::uint64_t m_written = 0; // bytes of rows sent through the ring
    std::uint64_t m_taken = 0;   // of them, taken by lld.so
    // A request read while waiting for room, handed out by the next Read.
    bool m_pending = false;
    bool m_gone = false;
    FrameHeader m_header{};
    std::vector<std::uint8_t> m_payload;
};

// The requests of Protocol.h as a helper answers them: ServeRequests hands it one per frame.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual void OnOpen(const std::vector<std::uint8_t>& payload) = 0;
    virtual void OnConfigure(const std::vector<std::uint8_t>& payload) = 0;
    virtual void OnParams() = 0;
    virtual void OnStart() = 0;
    virtual void OnCancel() = 0;
    // Answers, then ends the process.
    [[noreturn]] virtual void OnClose() = 0;
    // lld.so has gone or broke the protocol: the device is left as it should be, the process
    // ends.
    [[noreturn]] virtual void OnGone() = 0;
    // A request of a type the protocol does not have.
    virtual void OnUnknown() = 0;
};

// Reads requests and hands each to `handler` until lld.so closes the device or goes away.
[[noreturn]] void ServeRequests(Channel& channel, RequestHandler& handler);

} // namespace ostrada::sanebridge

#endif
