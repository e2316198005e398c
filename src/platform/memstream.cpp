#include "platform/memstream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace ostrada::platform {

bool MemStream::Write(const void* data, std::size_t size, std::size_t* written) {
    if (written)
        *written = 0;
    if (size == 0)
        return true;
    if (pos_ > std::numeric_limits<std::size_t>::max() - size)
        return false;
    const std::size_t end = pos_ + size;
    try {
        // A position beyond the end (after a seek) leaves zero bytes in the gap.
        if (end > bytes_.size())
            bytes_.resize(end);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    std::memcpy(bytes_.data() + pos_, data, size);
    pos_ = end;
    if (written)
        *written = size;
    return true;
}

std::size_t MemStream::Read(void* data, std::size_t size) {
    if (pos_ >= bytes_.size())
        return 0;
    const std::size_t n = std::min(size, bytes_.size() - pos_);
    if (n)
        std::memcpy(data, bytes_.data() + pos_, n);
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
        base = static_cast<std::int64_t>(bytes_.size());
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
    try {
        bytes_.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

} // namespace ostrada::platform
