// A growable in-memory stream (the COM stream on global memory): write, seek, read, size,
// and direct access to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrada::platform {

class MemStream {
public:
    enum class Origin { Begin, Current, End };

    MemStream() = default;
    ~MemStream();
    MemStream(const MemStream&) = delete;
    MemStream& operator=(const MemStream&) = delete;
    // Moving hands over the memory; the stream moved from is empty.
    MemStream(MemStream&& other) noexcept;
    MemStream& operator=(MemStream&& other) noexcept;

    // Writes at the current position, growing the stream; false when memory runs out.
    bool Write(const void* data, std::size_t size, std::size_t* written = nullptr);
    // Reads from the current position; returns the bytes read.
    std::size_t Read(void* data, std::size_t size);
    // Moves the position; false when it would fall before the start.
    bool Seek(std::int64_t offset, Origin origin, std::uint64_t* newPosition = nullptr);
    // Cuts or extends the stream; extended bytes read as zeros. False when memory runs out.
    bool SetSize(std::size_t size);

    // Memory for `capacity` bytes in all, without writing any: writes up to that size then
    // neither move nor copy the bytes. Size, contents and position are unchanged; false when
    // memory runs out (the stream is unchanged then too).
    bool Reserve(std::size_t capacity);
    // Room for `size` bytes at the current position for the caller to fill in place, made part
    // of the stream by CommitWrite; null when memory runs out. The room is the stream's own
    // memory and stays valid until the next call that writes, resizes or reserves.
    std::uint8_t* WriteBuffer(std::size_t size);
    // The first `size` bytes of the last WriteBuffer become part of the stream, exactly as
    // Write would have put them there (a gap before them reads as zeros); the position moves
    // past them. `size` must not exceed what WriteBuffer was asked for.
    void CommitWrite(std::size_t size);
    // While pinned, the stream's bytes stay where they are, so another thread may read the
    // bytes written so far without a lock (given that it learns of them after they were
    // written): a write, resize or reservation that needs more than Capacity() fails then
    // instead of moving them.
    void SetPinned(bool pinned) { pinned_ = pinned; }
    bool Pinned() const { return pinned_; }
    // The bytes in [keep, upto) will not be read again (a reader that went through them in
    // order has done with them). Their memory, in pieces of 256 KiB, moves on to the part of
    // the stream not yet written, where the next writes land in it without fresh page faults:
    // a stream written far beyond what is still read then holds about that distance in memory,
    // not all of its bytes. Those bytes read as zeros afterwards; the first `keep` bytes (at
    // most 4 KiB: a header) keep their contents. Only the writer's thread calls it, between
    // writes; other threads may go on reading bytes from `upto` on meanwhile. Returns the bytes
    // whose memory moved on or was given back (0 for small streams, which are not mapped).
    std::size_t Recycle(std::size_t keep, std::size_t upto);
    // Whether the memory of a large stream is backed by huge pages where it is touched from
    // now on (the default): a stream written whole then takes few page faults, but every first
    // touch clears 2 MiB. A stream that recycles its memory touches little of it and is better
    // off without.
    void SetHugePages(bool on);
    // Empties the stream (size and position 0) and keeps its memory for the next contents.
    void Clear() {
        size_ = 0;
        pos_ = 0;
        recycled_ = 0;
        spare_ = 0;
    }

    std::size_t Size() const { return size_; }
    std::size_t Capacity() const { return capacity_; }
    std::size_t Position() const { return pos_; }
    const std::uint8_t* Data() const { return bytes_; }
    std::uint8_t* Data() { return bytes_; }

private:
    // Makes the memory hold at least `capacity` bytes; the bytes up to size_ are kept.
    bool Grow(std::size_t capacity);
    void Release();

    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t pos_ = 0;
    bool mapped_ = false; // bytes_ is a memory mapping of its own (large streams), else malloc
    bool pinned_ = false;
    bool hugePages_ = true;
    std::size_t recycled_ = 0; // the bytes before it were recycled (whole pieces)
    std::size_t spare_ = 0;    // recycled memory lies before it, beyond the bytes written
};

} // namespace ostrada::platform
