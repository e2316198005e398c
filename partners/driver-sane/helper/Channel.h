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

} // namespace ostrada::sanebridge

#endif
