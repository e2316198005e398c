// Threads with a chosen stack size, events, sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace ostrada::platform {

// While it lives, the calling thread has an alternate signal stack of its own for the crash
// handler (sigaltstack is per thread; without one, a stack overflow cannot be handled). Does
// nothing when no crash handler is installed. Thread::Start does this for its threads.
class SignalStackScope {
public:
    SignalStackScope();
    ~SignalStackScope();
    SignalStackScope(const SignalStackScope&) = delete;
    SignalStackScope& operator=(const SignalStackScope&) = delete;

private:
    void* mem_ = nullptr;
    void* oldSp_ = nullptr;
    std::size_t oldSize_ = 0;
    int oldFlags_ = 0;
};

// A thread body that runs inside a SignalStackScope: every std::thread the agent starts is
// written `std::thread(platform::WithSignalStack(body))`.
template <class F> auto WithSignalStack(F body) {
    return [body = std::move(body)]() mutable {
        SignalStackScope scope;
        return body();
    };
}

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
