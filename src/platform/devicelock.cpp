/*
 * Serialises access to a device through flock on a file whose name is derived from the device's
 * name. Acquire first drops any lock this object holds, then polls without blocking until it
 * succeeds or the wait is used up. The open descriptor is the lock, so closing it gives the lock
 * back.
 */
#include "platform/devicelock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/stillimage.h"

namespace ostrada::platform {

std::string DeviceLockPath(const std::string& device) {
    const std::string state = RuntimeStateFolder();
    if (state.empty())
        return {};
    const std::string folder = state + "/devices";
    if (!MakePrivateFolder(folder))
        return {};
    return folder + "/" + EncodeStoreName(device) + ".lock";
}

DeviceLock::Result DeviceLock::Acquire(const std::string& device, int waitMs, bool exclusive) {
    Release();
    const std::string path = DeviceLockPath(device);
    if (path.empty())
        return Result::NoLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::NoLockFile;
    // The wait counts 10 ms steps: waitMs 25 tries at 0, 10, 20 and 30, and 0 tries once.
    for (int waited = 0;; waited += 10) {
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
            fd_ = fd;
            return Result::Taken;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            ::close(fd);
            return Result::NoLockFile;
        }
        if (waited >= waitMs) {
            ::close(fd);
            return Result::HeldElsewhere;
        }
        const timespec step{0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
}

void DeviceLock::Release() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

} // namespace ostrada::platform
