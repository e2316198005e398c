#include "platform/memstream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <utility>

namespace ostrada::platform {

namespace {

// Streams from this size on get a mapping of their own. A scanned page is tens of megabytes:
// its memory is then given back whole when the stream goes, it grows without copying (mremap),
// and it can be backed by huge pages, which turns thousands of first-touch page faults into a
// few dozen.
constexpr std::size_t kMapThreshold = 2u << 20;
constexpr std::size_t kHugePage = 2u << 20;
constexpr std::size_t kSmallPage = 4096;
// Recycling moves the memory of this many bytes at a time (a multiple of kSmallPage), and keeps
// at most kRecycleKeep bytes at the start.
constexpr std::size_t kRecyclePiece = 256u << 10;
constexpr std::size_t kRecycleKeep = 4096;
// The largest size asked for: beyond it sizes would wrap when rounded.
constexpr std::size_t kMaxCapacity = std::numeric_limits<std::size_t>::max() / 2;

std::size_t RoundUp(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// A fresh anonymous mapping of `size` bytes (a multiple of kHugePage) on a huge-page boundary,
// so that the whole of it can be backed by huge pages; null when there is no memory.
std::uint8_t* MapAligned(std::size_t size, bool hugePages) {
    const std::size_t span = size + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = RoundUp(start, kHugePage);
    // Give back the slack before and after the aligned part.
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::size_t tail = start + span - (aligned + size);
    if (tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    auto* p = reinterpret_cast<std::uint8_t*>(aligned);
    // Only a hint: where huge pages are off, the mapping works with ordinary pages.
    if (hugePages)
        ::madvise(p, size, MADV_HUGEPAGE);
    return p;
}

} // namespace

MemStream::~MemStream() {
    Release();
}

MemStream::MemStream(MemStream&& other) noexcept {
    *this = std::move(other);
}

MemStream& MemStream::operator=(MemStream&& other) noexcept {
    if (this != &other) {
        Release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        pos_ = std::exchange(other.pos_, 0);
        mapped_ = std::exchange(other.mapped_, false);
        pinned_ = std::exchange(other.pinned_, false);
        hugePages_ = std::exchange(other.hugePages_, true);
        recycled_ = std::exchange(other.recycled_, 0);
        spare_ = std::exchange(other.spare_, 0);
    }
    return *this;
}

void MemStream::Release() {
    if (!bytes_)
        return;
    if (mapped_)
        ::munmap(bytes_, capacity_);
    else
        std::free(bytes_);
    bytes_ = nullptr;
    capacity_ = 0;
    recycled_ = 0;
    spare_ = 0;
    mapped_ = false;
}

bool MemStream::Grow(std::size_t capacity) {
    if (capacity <= capacity_)
        return true;
    if (capacity > kMaxCapacity || pinned_)
        return false;
    if (capacity < kMapThreshold) {
        // Small streams live on the heap; they are never mapped, so realloc keeps the bytes.
        void* p = std::realloc(bytes_, capacity);
        if (!p)
            return false;
        bytes_ = static_cast<std::uint8_t*>(p);
        capacity_ = capacity;
        return true;
    }
    const std::size_t mapSize = RoundUp(capacity, kHugePage);
    if (mapped_) {
        // The kernel moves the pages it already has; nothing is copied.
        void* p = ::mremap(bytes_, capacity_, mapSize, MREMAP_MAYMOVE);
        if (p != MAP_FAILED) {
            bytes_ = static_cast<std::uint8_t*>(p);
            capacity_ = mapSize;
            if (hugePages_)
                ::madvise(bytes_, capacity_, MADV_HUGEPAGE);
            return true;
        }
        // A stream that recycled its memory is several mappings, which mremap does not take
        // at once: its bytes move to a fresh mapping.
        std::uint8_t* fresh = MapAligned(mapSize, hugePages_);
        if (!fresh)
            return false;
        if (size_ > 0)
            std::memcpy(fresh, bytes_, size_);
        ::munmap(bytes_, capacity_);
        bytes_ = fresh;
        capacity_ = mapSize;
        recycled_ = 0;
        spare_ = 0;
        return true;
    }
    std::uint8_t* p = MapAligned(mapSize, hugePages_);
    if (!p)
        return false;
    if (size_ > 0)
        std::memcpy(p, bytes_, size_);
    std::free(bytes_);
    bytes_ = p;
    capacity_ = mapSize;
    mapped_ = true;
    return true;
}

void MemStream::SetHugePages(bool on) {
    hugePages_ = on;
    if (mapped_)
        ::madvise(bytes_, capacity_, on ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
}

std::size_t MemStream::Recycle(std::size_t keep, std::size_t upto) {
    if (!mapped_ || keep > kRecycleKeep || keep > upto)
        return 0;
    upto = std::min(upto, size_);
    if (recycled_ == 0 && spare_ == 0) {
        // From here on memory moves in small pieces: fresh memory for the rest of the stream
        // comes in ordinary pages, so that only what is touched is taken.
        const std::size_t from = RoundUp(size_, kSmallPage);
        if (from < capacity_)
            ::madvise(bytes_ + from, capacity_ - from, MADV_NOHUGEPAGE);
    }
    std::size_t moved = 0;
    // Each piece from the first not yet recycled up to `upto` goes to the first piece beyond
    // the bytes written (and beyond those recycled before), where the writes to come land;
    // near the end of the memory, where no such piece is left, it is given back instead.
    while (recycled_ + kRecyclePiece <= upto) {
        std::uint8_t* from = bytes_ + recycled_;
        std::uint8_t head[kRecycleKeep];
        const bool first = recycled_ == 0;
        if (first)
            std::memcpy(head, from, keep);
        const std::size_t to = std::max(RoundUp(size_, kRecyclePiece), spare_);
        // The pages move in one step that leaves their old place mapped (reading as zeros):
        // the stream's memory never has a gap, even for a moment, where another thread's
        // mapping could land and later leave a hole. Where the kernel cannot move them so
        // (before Linux 5.7), or no piece is left beyond, the pages are given back instead.
        if (to + kRecyclePiece <= capacity_ &&
            ::mremap(from, kRecyclePiece, kRecyclePiece,
                     MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, bytes_ + to) != MAP_FAILED) {
            spare_ = to + kRecyclePiece;
        } else if (::madvise(from, kRecyclePiece, MADV_DONTNEED) != 0) {
            break;
        }
        if (first)
            std::memcpy(from, head, keep);
        recycled_ += kRecyclePiece;
        moved += kRecyclePiece;
    }
    return moved;
}

bool MemStream::Reserve(std::size_t capacity) {
    return Grow(capacity);
}

std::uint8_t* MemStream::WriteBuffer(std::size_t size) {
    if (pos_ > kMaxCapacity || size > kMaxCapacity - pos_)
        return nullptr;
    const std::size_t end = pos_ + size;
    if (end > capacity_) {
        // Streams written bit by bit grow by half again each time, not by each bit.
        const std::size_t wanted = std::max(end, std::min(kMaxCapacity, capacity_ + capacity_ / 2));
        if (!Grow(wanted) && !Grow(end))
            return nullptr;
    }
    // A position beyond the end (after a seek) leaves zero bytes in the gap.
    if (pos_ > size_)
        std::memset(bytes_ + size_, 0, pos_ - size_);
    return bytes_ + pos_;
}

void MemStream::CommitWrite(std::size_t size) {
    if (size == 0)
        return;
    pos_ += size;
    size_ = std::max(size_, pos_);
}

bool MemStream::Write(const void* data, std::size_t size, std::size_t* written) {
    if (written)
        *written = 0;
    if (size == 0)
        return true;
    std::uint8_t* room = WriteBuffer(size);
    if (!room)
        return false;
    std::memcpy(room, data, size);
    CommitWrite(size);
    if (written)
        *written = size;
    return true;
}

std::size_t MemStream::Read(void* data, std::size_t size) {
    if (pos_ >= size_)
        return 0;
    const std::size_t n = std::min(size, size_ - pos_);
    if (n)
        std::memcpy(data, bytes_ + pos_, n);
    pos_ += n;
    return n;
}

bool MemStream::Seek(std::int64_t offset, Origin origin, std::uint64_t* newPosition) {
    std::int64_t base = 0;
    switch (origin) {
    case Origin::Begin:
        base = 0;
        break;
    case Origin::Current:
        base = static_cast<std::int64_t>(pos_);
        break;
    case Origin::End:
        base = static_cast<std::int64_t>(size_);
        break;
    }
    if (offset < 0 ? base < -offset : offset > std::numeric_limits<std::int64_t>::max() - base)
        return false;
    const std::int64_t target = base + offset;
    if (static_cast<std::uint64_t>(target) > std::numeric_limits<std::size_t>::max())
        return false;
    pos_ = static_cast<std::size_t>(target);
    if (newPosition)
        *newPosition = pos_;
    return true;
}

bool MemStream::SetSize(std::size_t size) {
    if (size > size_) {
        if (!Grow(size))
            return false;
        std::memset(bytes_ + size_, 0, size - size_);
    }
    size_ = size;
    return true;
}

} // namespace ostrada::platform
