#include "platform/trace.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "platform/file_internal.h"

namespace ostrada::platform {

namespace {

std::mutex& ChannelMutex() {
    static std::mutex m;
    return m;
}

TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}

// The line without its end: one trailing "\n" or "\r\n" belongs to the line's end.
std::string_view StripLineEnd(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    return line;
}

// Writes the line and its end with one write(). Lines of up to kLineBuffer bytes are put
// together on the stack: a process may trace where allocating is not safe (the SANE helper,
// after a backend may have left the allocator locked).
constexpr std::size_t kLineBuffer = 1024;

void WriteLine(int fd, std::string_view line) {
    if (line.size() < kLineBuffer) {
        char text[kLineBuffer];
        std::memcpy(text, line.data(), line.size());
        text[line.size()] = '\n';
        detail::WriteAllToFd(fd, text, line.size() + 1, nullptr);
        return;
    }
    std::string text(line);
    text += '\n';
    detail::WriteAllToFd(fd, text.data(), text.size(), nullptr);
}

void WriteToDefaultChannel(std::string_view line) {
    // Read at every line: the variable may change while the process runs (tests do so), and
    // opening per line keeps a removed or rotated trace file working.
    const char* target = std::getenv("OSTRADA_TRACE");
    if (target && *target) {
        if (target[0] == '-' && target[1] == '\0') {
            WriteLine(STDERR_FILENO, line);
            return;
        }
        const int fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            WriteLine(fd, line);
            ::close(fd);
            return;
        }
        // The file cannot be opened: fall back to the system log rather than lose the line.
    }
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("ostrada", LOG_PID, LOG_USER); });
    ::syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
}

} // namespace

void Trace(std::string_view line) {
    try {
        line = StripLineEnd(line);
        std::lock_guard lock(ChannelMutex());
        if (Sink()) {
            Sink()(line);
            return;
        }
        WriteToDefaultChannel(line);
    } catch (...) {
        // A trace line is a diagnostic: losing one must never end the caller.
    }
}

void TraceF(const char* format, ...) {
    char small[kLineBuffer];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(copy);
        Trace(std::string_view(small, static_cast<std::size_t>(n)));
        return;
    }
    try {
        std::string big(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, copy);
        big.resize(static_cast<std::size_t>(n));
        va_end(copy);
        Trace(big);
    } catch (...) {
        va_end(copy);
    }
}

void SetTraceSink(TraceSink sink) {
    std::lock_guard lock(ChannelMutex());
    Sink() = std::move(sink);
}

} // namespace ostrada::platform
