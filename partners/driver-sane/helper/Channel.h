// The helper's end of the socket to lld.so: whole frames of Protocol.h in and out.
#ifndef OSTRADA_SANE_HELPER_CHANNEL_H
#define OSTRADA_SANE_HELPER_CHANNEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../Protocol.h"

namespace ostrada::sanebridge {

class Channel {
public:
    explicit Channel(int fd) : m_fd(fd) {}

    // The start both helper programs share: argv is "<program> --parent <pid>" from lld.so.
    // Ignores SIGPIPE, asks for SIGKILL when the parent ends (the helper must not outlive the
    // agent, whatever the device is doing) and closes every descriptor above the channel's.
    // False when the process was not started by that parent (main then returns 2).
    static bool EnterHelperProcess(int argc, char** argv);

    // One whole frame; false when the other end has gone or sent a frame out of bounds.
    bool Read(FrameHeader& header, std::vector<std::uint8_t>& payload);

    // True when a frame (or the end of the stream) waits to be read.
    bool Readable() const;

    // One frame of `type` with `size` bytes of payload; false when the other end has gone.
    bool Send(std::uint32_t type, const void* data, std::size_t size);

private:
    bool ReadExact(void* data, std::size_t size);

    int m_fd;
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
