#include "platform/lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace ostrada::platform {

namespace {

// "Local\KRV4100_OSTRADA" -> "KRV4100_OSTRADA.lock": the namespace prefix goes, and only
// letters, digits, '-', '_' and '.' stay (anything else becomes '_'), so a name can never
// leave the runtime folder or make a hidden file.
std::string LockFileName(std::string_view name) {
    for (std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")}) {
        if (name.size() >= prefix.size() &&
            EqualsIgnoreAsciiCase(name.substr(0, prefix.size()), prefix)) {
            name.remove_prefix(prefix.size());
            break;
        }
    }
    std::string safe;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        safe += ok ? c : '_';
    }
    if (safe.empty())
        safe = "mutex";
    if (safe[0] == '.')
        safe[0] = '_';
    return safe + ".lock";
}

} // namespace

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view name, bool* alreadyExists) {
    if (alreadyExists)
        *alreadyExists = false;
    const auto folder = RuntimeFolder();
    if (!folder) {
        Trace("ostrada: no runtime folder for the lock file");
        return nullptr;
    }
    std::string path = *folder + "/" + LockFileName(name);
    // Close-on-exec: a program the agent starts must never inherit (and keep) the lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        TraceF("ostrada: cannot open the lock file %s: %s", path.c_str(), std::strerror(errno));
        return nullptr;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno != EWOULDBLOCK) {
            TraceF("ostrada: cannot lock %s: %s", path.c_str(), std::strerror(errno));
            ::close(fd);
            return nullptr;
        }
        // Held by another live process (a dead holder's lock goes with its descriptors).
        if (alreadyExists)
            *alreadyExists = true;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd, std::move(path)));
}

NamedMutex::~NamedMutex() {
    // Closing the descriptor releases the lock. The file stays: removing it would race with a
    // process that has just opened it.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace ostrada::platform
