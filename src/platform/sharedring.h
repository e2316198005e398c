// Memory that two processes share as a ring of bytes: an anonymous memory file (memfd) mapped
// twice, back to back, so that any span of up to Size() bytes starting anywhere in the ring is
// one contiguous run of addresses (a run that passes the ring's end goes on at its start).
//
// The memory file has no name in any file system: it ends when the last process that maps it
// or holds its descriptor ends, so a process that dies leaves nothing behind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrada::platform {

class SharedRing {
public:
    SharedRing() = default;
    ~SharedRing() { Reset(); }
    SharedRing(const SharedRing&) = delete;
    SharedRing& operator=(const SharedRing&) = delete;
    SharedRing(SharedRing&& other) noexcept;
    SharedRing& operator=(SharedRing&& other) noexcept;

    // A new ring of at least `bytes` (rounded up to whole memory pages), named `name` in the
    // process's maps. Its descriptor is close-on-exec; hand it to a program with
    // ProcessOptions::descriptors. False (nothing held) when the system refuses.
    bool Create(const char* name, std::size_t bytes);
    // Maps the ring behind `fd` (received from the process that made it) and takes the
    // descriptor over. False (and `fd` closed) when it is not a memory file of whole pages no
    // larger than `maxBytes`.
    bool Attach(int fd, std::size_t maxBytes);
    // Unmaps the ring and closes its descriptor.
    void Reset();

    bool Valid() const { return m_base != nullptr; }
    // The ring's bytes; [Data(), Data() + 2 * Size()) is mapped, its second half the first
    // again.
    std::uint8_t* Data() const { return m_base; }
    std::size_t Size() const { return m_size; }
    // The byte at ring position `position` (counted from the ring's start, any size).
    std::uint8_t* At(std::uint64_t position) const { return m_base + position % m_size; }
    int Fd() const { return m_fd; }

private:
    bool Map();

    std::uint8_t* m_base = nullptr;
    std::size_t m_size = 0;
    int m_fd = -1;
};

} // namespace ostrada::platform
