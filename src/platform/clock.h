// Local time and calendar time, injectable for deterministic tests.
#pragma once

#include <cstdint>
#include <functional>

namespace ostrada::platform {

struct LocalTime {
    int year = 0;   // e.g. 2024
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..59
    int milliseconds = 0;
};

LocalTime GetLocalTime();

// Replaces the clock (nullptr restores the system clock).
void SetClockForTesting(std::function<LocalTime()> clock);

} // namespace ostrada::platform
