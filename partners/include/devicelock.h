/* The per-device lock that the SANE bridge and the push monitor share, so that the monitor
 * never opens a device while a job of the agent holds it.
 *
 * Lock file: <runtime>/ostrada/devices/<encoded device name>.lock, where <runtime> is
 * $XDG_RUNTIME_DIR when it names a directory, else the user's private temporary folder
 * (${TMP:-${TEMP:-${TMPDIR:-/tmp}}}/ostrada-<uid>, 0700, owned by the user). The name is encoded
 * into one file-name component: every byte other than ASCII letters, digits, '-', '_', '.' and
 * ':' becomes %XX, and so does a leading '.'.
 *
 * The bridge's helper holds an exclusive flock on it from sane_open until it ends (waiting a
 * little for the monitor's poll to finish); the monitor takes it without waiting around each
 * poll and skips the device when it is taken. A process that dies releases its lock.
 *
 * Header-only, C++17, POSIX: the two partners each include it and link nothing of each other.
 */
#ifndef OSTRADA_DEVICELOCK_H
#define OSTRADA_DEVICELOCK_H

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace ostrada::devicelock {

inline std::string EncodeName(const std::string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' ||
                           (c == '.' && i != 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

/* A folder that only this user can use: created with mode 0700 when missing; refused (false)
 * when it is not a directory owned by the user or others may write into it. */
inline bool PrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 0022) != 0)
        return false;
    return true;
}

/* <runtime>/ostrada, created when missing; empty when no private folder can be had. */
inline std::string StateFolder() {
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
        base = runtime;
    } else {
        const char* tmp = nullptr;
        for (const char* var : {"TMP", "TEMP", "TMPDIR"}) {
            const char* value = std::getenv(var);
            if (value && *value) {
                tmp = value;
                break;
            }
        }
        base = std::string(tmp ? tmp : "/tmp");
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        base += "/ostrada-" + std::to_string(::geteuid());
        if (!PrivateFolder(base))
            return {};
    }
    const std::string folder = base + "/ostrada";
    return PrivateFolder(folder) ? folder : std::string();
}

inline std::string LockPath(const std::string& device) {
    const std::string state = StateFolder();
    if (state.empty())
        return {};
    const std::string folder = state + "/devices";
    if (!PrivateFolder(folder))
        return {};
    return folder + "/" + EncodeName(device) + ".lock";
}

/* Takes the device's lock: returns the descriptor that holds it (close it to release), -1 when
 * another process holds it past waitMs (0: do not wait), -2 when the lock file cannot be had. */
inline int Acquire(const std::string& device, int waitMs) {
    const std::string path = LockPath(device);
    if (path.empty())
        return -2;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -2;
    for (int waited = 0;; waited += 10) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return -2;
        }
        if (waited >= waitMs) {
            ::close(fd);
            return -1;
        }
        const struct timespec step { 0, 10 * 1000 * 1000 };
        ::nanosleep(&step, nullptr);
    }
}

} // namespace ostrada::devicelock

#endif
