// The single-instance guard: a named mutex realised as an flock on a lock file named after
// the mutex in the runtime folder.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ostrada::platform {

class NamedMutex {
public:
    // Creates (or opens) the mutex "Local\\NAME" and asks for ownership. Returns nullptr when
    // no lock file can be made. `alreadyExists` is set when another live process holds it.
    static std::unique_ptr<NamedMutex> Create(std::string_view name, bool* alreadyExists);
    ~NamedMutex(); // releases the lock
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    const std::string& LockFilePath() const { return path_; }

private:
    NamedMutex(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
};

} // namespace ostrada::platform
