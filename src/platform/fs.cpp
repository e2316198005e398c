/*
 * Wraps POSIX file calls so that errors come back as false or nullopt, and an empty path is mostly
 * refused before any system call. The whole-file writers and the copy pass their bytes through one
 * write loop, and the readers end in ReadRegularFile. Two test hooks and the counter for temporary
 * names are the state kept between calls, guarded by one mutex. Both hooks run with that mutex
 * held, so a hook must not call a function here that takes it.
 */
#include "platform/fs.h"

#include "platform/atomicfile.h"
#include "platform/file_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace ostrada::platform {

namespace {

// Follows links, so a dangling link fails here and FileExists, DirectoryExists and SocketExists
// answer false for it.
bool StatFollow(const std::string& path, struct stat* st) {
    return !path.empty() && ::stat(path.c_str(), st) == 0;
}

// Function-local statics, here and in the two hooks below, are built on first use, so they work
// even when called during another file's static initialisation.
std::mutex& HookMutex() {
    static std::mutex m;
    return m;
}

std::function<std::optional<std::uint64_t>(const std::string&)>& FreeDiskHook() {
    static std::function<std::optional<std::uint64_t>(const std::string&)> hook;
    return hook;
}

std::function<std::uint32_t()>& TempCounterHook() {
    static std::function<std::uint32_t()> hook;
    return hook;
}

} // namespace

// The lock covers the hook and the counter together, so two threads never get the same step of the
// count. The random start is drawn on the first call without a hook, and the increment comes
// first: a start of 41 gives 42, and 0xFFFFFFFF wraps to 0.
std::uint32_t NextTempNameNumber() {
    std::lock_guard lock(HookMutex());
    if (TempCounterHook())
        return TempCounterHook()();
    // A random start and then counting, like a per-process unique counter.
    static std::uint32_t counter = [] {
        std::random_device rd;
        return static_cast<std::uint32_t>(rd());
    }();
    return ++counter;
}

namespace {

// An empty folder stays empty rather than becoming "/", so names built from it are relative to the
// current directory.
std::string WithSlash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/')
        return folder;
    return folder + '/';
}

bool WriteAllFd(int fd, const void* data, std::size_t size) {
    return detail::WriteAllToFd(fd, data, size, nullptr);
}

} // namespace

// lstat looks at the link itself, so a dangling link counts as existing here although FileExists
// says false. RemoveFolderTree needs this to notice a link that was left behind.
bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return StatFollow(path, &st) && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return StatFollow(path, &st) && S_ISDIR(st.st_mode);
}

bool SocketExists(const std::string& path) {
    struct stat st {};
    return StatFollow(path, &st) && S_ISSOCK(st.st_mode);
}

bool CreateFolder(const std::string& path) {
    return !path.empty() && ::mkdir(path.c_str(), 0777) == 0;
}

bool CreateFolderTree(const std::string& path) {
    if (path.empty())
        return false;
    if (DirectoryExists(path))
        return true;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // The search starts one past the last slash, so a leading "/" is never taken as a level.
        // "/a/b" gives "/a", then find returns npos and substr yields the whole path, which is the
        // last round.
        pos = path.find('/', pos + 1);
        const std::string level = path.substr(0, pos);
        if (level.empty() || DirectoryExists(level))
            continue;
        // EEXIST is let through because another process may make the level between the check and
        // mkdir. If a plain file holds the name instead, a later mkdir or the final
        // DirectoryExists turns it into false.
        if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return DirectoryExists(path);
}

// access(2) checks with the real user id, not the effective one, and a readable folder passes too.
bool IsReadable(const std::string& path) {
    return !path.empty() && ::access(path.c_str(), R_OK) == 0;
}

bool RemoveFile(const std::string& path) {
    return !path.empty() && ::unlink(path.c_str()) == 0;
}

bool RemoveFolderTree(const std::string& path) {
    if (path.empty())
        return false;
    // The error code is only there to keep remove_all from throwing on a file-system error. The
    // answer comes from looking again, so a path that never existed counts as removed and a partly
    // removed tree does not.
    std::error_code ec;
    std::filesystem::remove_all(path, ec); // never follows symbolic links
    return !PathExists(path);
}

bool RenameFile(const std::string& from, const std::string& to) {
    return !from.empty() && !to.empty() && ::rename(from.c_str(), to.c_str()) == 0;
}

// Only the bytes are copied: a new target gets 0666 less the umask, whatever the source's mode.
// After a read or write error the target stays with what was written so far.
bool CopyFileBytes(const std::string& from, const std::string& to, bool failIfExists) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
    const int out = ::open(to.c_str(), flags, 0666);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        if (!WriteAllFd(out, buf, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // Some file systems report a failed write only at close, so the result of closing the target
    // counts; that of the source does not matter.
    if (::close(out) != 0)
        ok = false;
    return ok;
}

std::optional<std::vector<std::uint8_t>> ReadRegularFile(const std::string& path,
                                                         std::size_t maxBytes, bool forWriting) {
    // O_NOCTTY keeps a terminal at this path from becoming the process's controlling terminal
    // before fstat refuses it.
    const int fd =
        ::open(path.c_str(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    try {
        std::uint8_t buf[65536];
        // Reading stops silently at the limit: with maxBytes 100000 the rounds ask for 65536 and
        // then 34464 bytes, and a longer file is simply cut there. A limit of 0 gives an empty
        // vector, not nullopt.
        while (bytes.size() < maxBytes) {
            const std::size_t want = std::min(sizeof buf, maxBytes - bytes.size());
            const ssize_t n = ::read(fd, buf, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ::close(fd);
                return std::nullopt;
            }
            if (n == 0)
                break;
            bytes.insert(bytes.end(), buf, buf + n);
        }
    } catch (...) {
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return bytes;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path) {
    return ReadRegularFile(path, SIZE_MAX, false);
}

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool ok = WriteAllFd(fd, data, size);
    // close stands first so that && cannot skip it: the descriptor is released even when the write
    // failed.
    return (::close(fd) == 0) && ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, std::size_t size) {
    AtomicFile file;
    if (!file.Create(path))
        return false;
    if (!WriteAllFd(file.Fd(), data, size))
        return false; // the file goes with the object
    return file.Commit(AtomicFile::Commit::Replace, /*durable=*/true).has_value();
}

// The hook's answer is final, nullopt included; statvfs is asked only when no hook is set.
std::optional<std::uint64_t> FreeDiskBytes(const std::string& path) {
    {
        std::lock_guard lock(HookMutex());
        if (FreeDiskHook())
            return FreeDiskHook()(path);
    }
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        return std::nullopt;
    // A file system of no size at all does not count its blocks (network and FUSE file systems,
    // /proc): its free count says nothing.
    if (vfs.f_blocks == 0)
        return std::nullopt;
    // Both factors are widened first, as the product can pass 32 bits: 2000000 blocks of 4096
    // bytes are 8192000000.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

void SetFreeDiskBytesForTesting(
    std::function<std::optional<std::uint64_t>(const std::string&)> hook) {
    std::lock_guard lock(HookMutex());
    FreeDiskHook() = std::move(hook);
}

// Really creating a file also shows failures that permission bits do not, such as a file system
// out of inodes. mkostemp writes the chosen name into tmpl in place, which is why unlink can use
// it afterwards.
bool CanCreateFileIn(const std::string& folder) {
    std::string tmpl =
        WithSlash(folder.empty() ? std::string("./") : folder) + ".ostrada-probe-XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return true;
}

std::optional<std::string> CreateUniqueTempFile(const std::string& folder,
                                                const std::string& prefix, unsigned mode) {
    const std::string base = WithSlash(folder) + prefix;
    // Every 32-bit number once would take too long; a few thousand collisions in a row mean
    // the folder is unusable (or full of our names), as on Windows.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%X", NextTempNameNumber());
        std::string name = base + digits + ".tmp";
        // O_EXCL makes the check and the creation one step, so a name taken by another process
        // fails with EEXIST and the next number is tried. Any other error would repeat for each
        // name, so it ends the search. Folder "/tmp", prefix "Jpg" and number 0x1A2F give
        // "/tmp/Jpg1A2F.tmp".
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

void SetTempNameCounterForTesting(std::function<std::uint32_t()> next) {
    std::lock_guard lock(HookMutex());
    TempCounterHook() = std::move(next);
}

// "/file" and "file" both give "", so a caller that must tell the root from no folder has to check
// for itself. "/a/b/" gives "/a/b".
std::string ParentFolder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A path ending in '/' gives an empty name.
std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace ostrada::platform
