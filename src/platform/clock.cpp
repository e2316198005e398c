/*
 * Gives the wall clock as broken-down local time, unless a function set for tests is there to
 * answer instead; one mutex guards that function.
 */
#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace ostrada::platform {

namespace {

std::mutex& ClockMutex() {
    static std::mutex m;
    return m;
}

std::function<LocalTime()>& TestClock() {
    static std::function<LocalTime()> clock;
    return clock;
}

} // namespace

LocalTime GetLocalTime() {
    {
        std::lock_guard lock(ClockMutex());
        // The test clock runs with the mutex held, so it must not call back into this file.
        if (TestClock())
            return TestClock()();
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm parts{};
    ::localtime_r(&now.tv_sec, &parts);
    LocalTime t;
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    t.year = parts.tm_year + 1900;
    t.month = parts.tm_mon + 1;
    t.day = parts.tm_mday;
    t.hour = parts.tm_hour;
    t.minute = parts.tm_min;
    t.second = parts.tm_sec > 59 ? 59 : parts.tm_sec; // a leap second reads as :59
    t.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

void SetClockForTesting(std::function<LocalTime()> clock) {
    std::lock_guard lock(ClockMutex());
    TestClock() = std::move(clock);
}

} // namespace ostrada::platform
