// A growable in-memory stream (the COM stream on global memory): write, seek, read, size,
// and direct access to its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrada::platform {

class MemStream {
public:
    enum class Origin { Begin, Current, End };

    // Writes at the current position, growing the stream; false when memory runs out.
    bool Write(const void* data, std::size_t size, std::size_t* written = nullptr);
    // Reads from the current position; returns the bytes read.
    std::size_t Read(void* data, std::size_t size);
    // Moves the position; false when it would fall before the start.
    bool Seek(std::int64_t offset, Origin origin, std::uint64_t* newPosition = nullptr);
    bool SetSize(std::size_t size);

    std::size_t Size() const { return bytes_.size(); }
    std::size_t Position() const { return pos_; }
    const std::uint8_t* Data() const { return bytes_.data(); }
    std::uint8_t* Data() { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

} // namespace ostrada::platform
