#include "Trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace ostrada::sanebridge {

namespace {

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

void Trace(const char* format, ...) {
    // A fixed buffer: tracing must not allocate (the helper traces after a backend may have
    // left the allocator locked) and a cut line is better than none.
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<std::size_t>(n) > sizeof line - 2)
        n = static_cast<int>(sizeof line - 2);

    const char* target = std::getenv("OSTRADA_TRACE");
    if (target && *target) {
        line[n] = '\n';
        const std::size_t size = static_cast<std::size_t>(n) + 1;
        if (target[0] == '-' && target[1] == '\0') {
            WriteAll(STDERR_FILENO, line, size);
            return;
        }
        const int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            WriteAll(fd, line, size);
            ::close(fd);
            return;
        }
        line[n] = '\0';
    }
    ::syslog(LOG_DEBUG, "%s", line);
}

} // namespace ostrada::sanebridge
