// Open files: the reads and writes the document writers do on files they hold open (a file
// without a name that becomes the document, spool files read and written at offsets, page
// files read in pieces).
//
// A File owns its descriptor and closes it when it goes. Calls at an offset (ReadAt,
// WriteAllAt) may run on several threads at once on one File; the others are for one thread.
// Failures are FileError values: the system's error number is turned into one in one place
// (file.cpp), and the number itself is kept for trace lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrada::platform {

struct FileError {
    enum class Kind { None, NotFound, Exists, AccessDenied, NoSpace, NotSupported, Other };
    Kind kind = Kind::None;
    int code = 0; // the system's error number, for trace lines ("error 95")

    explicit operator bool() const { return kind != Kind::None; }
    // The error of the system call that just failed on this thread.
    static FileError Last();
    // The FileError of a system error number.
    static FileError FromCode(int code);
};

// What the file system tells of a file: its identity (a file's content is known unchanged while
// these stay the same) and whether it is a regular file.
struct FileInfo {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modifiedNs = 0;
    bool regular = false;
};

// The file at `path` (links followed), or nullopt (`error` set when given).
std::optional<FileInfo> FileInfoOf(const std::string& path, FileError* error = nullptr);

class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing file for reading, or for reading and writing. A File that is not
    // IsOpen() on failure; Error() tells why.
    static File OpenForReading(const std::string& path);
    static File OpenForReadingAndWriting(const std::string& path);
    // A new file without a name in `folder` (mode 0666 less the umask, open for reading and
    // writing): nothing of it is seen in the folder, and nothing is left there whatever happens
    // to the process, until LinkAs gives it a name. Not every file system offers it.
    static File CreateUnnamed(const std::string& folder);

    bool IsOpen() const { return fd_ >= 0; }
    // The descriptor, for a handle that keeps its own copy of it (AtomicFile::Adopt); -1 when
    // not open.
    int Descriptor() const { return fd_; }
    // Why the open above failed.
    const FileError& Error() const { return error_; }
    void Close();

    std::optional<FileInfo> Info() const;

    // Reads up to `size` bytes at the file's position: the count read, 0 at the end, -1 on an
    // error. Interrupted reads are continued.
    std::int64_t Read(void* data, std::size_t size);
    // The same at `offset`, leaving the position alone.
    std::int64_t ReadAt(void* data, std::size_t size, std::uint64_t offset) const;
    // Writes all `size` bytes at the position (short writes continued); false on an error.
    bool WriteAll(const void* data, std::size_t size);
    // The same at `offset`, leaving the position alone.
    bool WriteAllAt(const void* data, std::size_t size, std::uint64_t offset) const;

    // Appends exactly `length` bytes of `source`, read from its position: the kernel copies
    // between the files where their file systems allow, else the bytes go through a buffer.
    // false when `source` ends early or a read or write fails.
    bool CopyFrom(File& source, std::uint64_t length);

    // Gives a file made by CreateUnnamed the name `path`; a file that has the name already is
    // never replaced (false then, as on any failure, with `error` set when given).
    bool LinkAs(const std::string& path, FileError* error = nullptr) const;

private:
    explicit File(int fd) : fd_(fd) {}
    static File Failed();

    int fd_ = -1;
    FileError error_;
};

} // namespace ostrada::platform
