// Threads with a chosen stack size, events, sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ostrada::platform {

class Thread {
public:
    // Starts `body` on a new pthread with `stackSize` bytes of stack. nullptr on failure
    // (the body is then not run).
    static std::unique_ptr<Thread> Start(std::size_t stackSize, std::function<void()> body);
    ~Thread(); // joins when not yet joined
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void Join(); // waits without a time limit; safe to call twice
    bool Joined() const { return joined_; }
    std::uint32_t Id() const { return id_; }

private:
    Thread() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint32_t id_ = 0;
    bool joined_ = false;
};

// The calling thread's id as a 32-bit number (gettid).
std::uint32_t CurrentThreadId();

void SleepMs(unsigned milliseconds);

// A manual-reset event.
class Event {
public:
    void Set();
    void Reset();
    void Wait();
    // true when set before the time ran out.
    bool WaitFor(std::chrono::milliseconds timeout);
    bool IsSet();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool set_ = false;
};

} // namespace ostrada::platform
