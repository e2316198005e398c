// The per-device lock of the SANE bridge's helper and the push monitor, so that the monitor never
// opens a device while a job of the agent holds it.
//
// Lock file: <runtime folder>/ostrada/devices/<encoded device name>.lock (RuntimeFolder(): the
// runtime folder when it is a directory, else the private temporary folder; the two folders
// below it follow the private-folder rule, MakePrivateFolder). The name is encoded into one
// file-name component as the still-image store encodes its names (EncodeStoreName: every byte
// other than ASCII letters, digits, '-', '_', '.' and ':' becomes %XX, and so does a leading
// '.').
//
// A job's helper holds the lock shared from the device's opening until it ends (waiting a
// little for a poll of the monitor to finish), so jobs never wait for each other; the monitor
// takes it exclusively, without waiting, around each poll and skips the device while any job
// holds it. A process that dies releases its lock.
#pragma once

#include <string>

namespace ostrada::platform {

// The lock file of `device`, its folders made; "" when no private folder can be had.
std::string DeviceLockPath(const std::string& device);

class DeviceLock {
public:
    enum class Result { Taken, HeldElsewhere, NoLockFile };

    DeviceLock() = default;
    ~DeviceLock() { Release(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

    // Takes the lock, shared (a job) or exclusive (a poll), waiting up to `waitMs` while
    // another process holds it in a way that excludes this one. An earlier lock of this
    // object is released first.
    Result Acquire(const std::string& device, int waitMs, bool exclusive);
    void Release();
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace ostrada::platform
