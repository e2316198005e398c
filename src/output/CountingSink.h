// The byte-counting sink of the PDF writers: every byte goes through it, and an object's
// cross-reference offset is taken from its count, so the offsets are right by construction.
//
// A write that fails makes the sink fail for good (later writes are not attempted, Ok() stays
// false); the count still grows by every byte asked for, so the layout is followed to the end
// and the caller checks Ok() once or after each write. The stdio stream stays the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace ostrada::output {

class CountingSink {
public:
    explicit CountingSink(std::FILE* file) : file_(file) {}

    // Writes `size` bytes; true while every write so far succeeded.
    bool Write(const void* data, std::size_t size) {
        if (ok_ && size != 0 && std::fwrite(data, 1, size, file_) != size)
            ok_ = false;
        count_ += size;
        return ok_;
    }
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }

    // The bytes written through the sink: the offset of the next byte in the file.
    std::uint64_t Count() const { return count_; }
    bool Ok() const { return ok_; }

private:
    std::FILE* file_;
    std::uint64_t count_ = 0;
    bool ok_ = true;
};

} // namespace ostrada::output
