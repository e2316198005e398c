/*
 * Routes the platform's trace lines to syslog or a file. OpenLog installs the sink once at
 * start-up; Log formats a line and sends it through that channel, passing the priority alongside
 * in a thread-local variable.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "platform/trace.h"

namespace ostrada::monitor {

namespace {

// The priority of the line under way (the trace channel carries text only); the platform's own
// lines, from libraries, are informational.
thread_local int t_priority = LOG_INFO;

} // namespace

void OpenLog() {
    const char* target = std::getenv("OSTRADA_MONITOR_LOG");
    FILE* file = nullptr;
    if (target && *target) {
        // Appends, and closes on exec so that started jobs do not inherit the file. If it cannot
        // be opened, syslog is used instead.
        file = std::strcmp(target, "-") == 0 ? stderr : std::fopen(target, "ae");
        if (file)
            std::setvbuf(file, nullptr, _IOLBF, 0);
    }
    if (!file) {
        ::openlog("ostrada-monitor", LOG_PID, LOG_USER);
        platform::SetTraceSink([](std::string_view line) {
            ::syslog(t_priority, "%.*s", static_cast<int>(line.size()), line.data());
        });
        return;
    }
    platform::SetTraceSink([file](std::string_view line) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::fprintf(file, "%lld.%03ld ostrada-monitor[%d]: %.*s\n",
                     static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000, ::getpid(),
                     static_cast<int>(line.size()), line.data());
    });
}

void Log(int priority, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Set before Trace because the sink reads it, and put back afterwards so that later library
    // lines on this thread are informational again.
    t_priority = priority;
    platform::Trace(text);
    t_priority = LOG_INFO;
}

} // namespace ostrada::monitor
