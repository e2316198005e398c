/*
 * Wraps file descriptors in a move-only owner and turns errno into FileError values. The opening
 * calls return a File that either holds a descriptor or carries the error, while reads and writes
 * report failure only through their return value. WriteAll and WriteAllAt share one loop that
 * finishes short writes, and CopyFrom falls back on Read and WriteAll when the kernel cannot copy.
 * An unnamed file is filled first and linked last, so its name appears only once the caller is
 * done.
 */
#include "platform/file.h"
#include "platform/file_internal.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrada::platform {

namespace {

// The copy buffer when the kernel cannot copy between two files itself.
constexpr std::size_t kCopyChunk = 1 << 20;

FileInfo InfoOf(const struct stat& st) {
    FileInfo info;
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.inode = static_cast<std::uint64_t>(st.st_ino);
    info.size = static_cast<std::uint64_t>(st.st_size);
    // Whole seconds are scaled to nanoseconds before the fraction is added: 2 s and 5 ns give
    // 2000000005. The cast comes first so that the product is computed in 64 bits.
    info.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.regular = S_ISREG(st.st_mode);
    return info;
}

// The errors after which a kernel copy between two files will not work at all, so the
// bytes go through a buffer instead.
bool KernelCopyUnavailable(int code) {
    return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP || code == EBADF;
}

} // namespace

// A null `offset` writes at the descriptor's own position and moves it; otherwise pwrite is used
// and the position stays put. A size of 0 succeeds without a system call.
bool detail::WriteAllToFd(int fd, const void* data, std::size_t size, const std::uint64_t* offset) {
    const auto* bytes = static_cast<const char*>(data);
    std::uint64_t at = offset ? *offset : 0;
    while (size > 0) {
        const ssize_t n =
            offset ? ::pwrite(fd, bytes, size, static_cast<off_t>(at)) : ::write(fd, bytes, size);
        if (n < 0) {
            // An interrupted call that returns -1 has written nothing, so the same bytes are tried
            // again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write the rest follows: of 100 bytes at offset 500 with 60 written, the
        // next call writes 40 at 560.
        bytes += n;
        size -= static_cast<std::size_t>(n);
        at += static_cast<std::uint64_t>(n);
    }
    return true;
}

FileError FileError::FromCode(int code) {
    FileError error;
    error.code = code;
    switch (code) {
    // Code 0 gives Kind::None, which makes the FileError test false.
    case 0:
        error.kind = Kind::None;
        break;
    case ENOENT:
    case ENOTDIR:
        error.kind = Kind::NotFound;
        break;
    case EEXIST:
        error.kind = Kind::Exists;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        error.kind = Kind::AccessDenied;
        break;
    case ENOSPC:
    case EDQUOT:
        error.kind = Kind::NoSpace;
        break;
    case EOPNOTSUPP:
    case ENOSYS:
    case EXDEV:
        error.kind = Kind::NotSupported;
        break;
    default:
        error.kind = Kind::Other;
        break;
    }
    return error;
}

FileError FileError::Last() {
    return FromCode(errno);
}

std::optional<FileInfo> FileInfoOf(const std::string& path, FileError* error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (error)
            *error = FileError::Last();
        return std::nullopt;
    }
    return InfoOf(st);
}

File::~File() {
    Close();
}

File::File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) {
    // The moved-from object must forget the descriptor, or its destructor would close it under the
    // new owner.
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    // Without this check, assigning a File to itself would close the descriptor it is meant to
    // keep.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

File File::Failed() {
    File file;
    // errno must still be that of the failed open, so no other system call may come between the
    // two.
    file.error_ = FileError::Last();
    return file;
}

File File::OpenForReading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd < 0 ? Failed() : File(fd);
}

File File::OpenForReadingAndWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return fd < 0 ? Failed() : File(fd);
}

File File::CreateUnnamed(const std::string& folder) {
    // O_TMPFILE needs a writable mode, and O_EXCL is left out because it would forbid LinkAs from
    // naming the file later.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    return fd < 0 ? Failed() : File(fd);
}

void File::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::optional<FileInfo> File::Info() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0)
        return std::nullopt;
    return InfoOf(st);
}

std::int64_t File::Read(void* data, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

std::int64_t File::ReadAt(void* data, std::size_t size, std::uint64_t offset) const {
    for (;;) {
        const ssize_t n = ::pread(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool File::WriteAll(const void* data, std::size_t size) {
    return detail::WriteAllToFd(fd_, data, size, nullptr);
}

bool File::WriteAllAt(const void* data, std::size_t size, std::uint64_t offset) const {
    return detail::WriteAllToFd(fd_, data, size, &offset);
}

// Both ways of copying use and advance the two files' positions, so a switch to the buffer carries
// on where the kernel stopped. `left` falls only by bytes actually copied.
bool File::CopyFrom(File& source, std::uint64_t length) {
    std::uint64_t left = length;
    bool kernelCopy = true;
    std::unique_ptr<char[]> buffer;
    while (left > 0) {
        std::int64_t n = -1;
        if (kernelCopy) {
            n = ::copy_file_range(source.fd_, nullptr, fd_, nullptr, static_cast<std::size_t>(left),
                                  0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && KernelCopyUnavailable(errno)) {
                kernelCopy = false;
                continue;
            }
        } else {
            if (!buffer)
                buffer.reset(new char[kCopyChunk]);
            // With 2.5 MiB left, the reads ask for at most 1 MiB, 1 MiB and 0.5 MiB, so nothing
            // past `length` is taken from the source.
            const std::size_t want =
                left < kCopyChunk ? static_cast<std::size_t>(left) : kCopyChunk;
            n = source.Read(buffer.get(), want);
            if (n > 0 && !WriteAll(buffer.get(), static_cast<std::size_t>(n)))
                return false;
        }
        if (n <= 0)
            return false; // shorter than `length`, or a read error
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool File::LinkAs(const std::string& path, FileError* error) const {
    char proc[64];
    // This /proc entry is a symbolic link to the open file, giving linkat a path for a file that
    // has none; AT_SYMLINK_FOLLOW makes it link the file and not the entry.
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    // linkat never replaces a name: should another file take the name meanwhile, this fails.
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        ::linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0)
        return true;
    if (error)
        *error = FileError::Last();
    return false;
}

} // namespace ostrada::platform
