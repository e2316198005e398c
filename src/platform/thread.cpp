#include "platform/thread.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "crash_internal.h"
#include "platform/trace.h"

namespace ostrada::platform {

namespace {

// What the new thread needs; Thread::Impl (private to Thread) extends it with the handle.
struct ThreadState {
    std::function<void()> body;
    // Start() waits until the new thread has told its id.
    std::mutex mutex;
    std::condition_variable started;
    bool idKnown = false;
    std::uint32_t id = 0;
};

void* ThreadEntry(void* arg) {
    auto* impl = static_cast<ThreadState*>(arg);
    {
        std::lock_guard lock(impl->mutex);
        impl->id = CurrentThreadId();
        impl->idKnown = true;
    }
    impl->started.notify_all();
    SignalStackScope signalStack;
    // No exception leaves a thread entry point.
    try {
        impl->body();
    } catch (const std::exception& e) {
        TraceF("ostrada: thread %u ended by an exception: %s", CurrentThreadId(), e.what());
    } catch (...) {
        TraceF("ostrada: thread %u ended by an exception", CurrentThreadId());
    }
    return nullptr;
}

// glibc carves the thread's static TLS (and the guard page) out of the stack it is given, so a
// thread asked for 2 MiB may get noticeably less to run on (much less under a sanitizer with
// big thread-local state). The C library's own minimum tells that share; it is added to the
// request so the body really has the stack size asked for.
std::size_t LibraryStackShare(const pthread_attr_t* attr) {
    using MinStackFn = std::size_t (*)(const pthread_attr_t*);
    static const auto minStack =
        reinterpret_cast<MinStackFn>(::dlsym(RTLD_DEFAULT, "__pthread_get_minstack"));
    if (!minStack)
        return 0;
    const std::size_t min = minStack(attr);
    return min > static_cast<std::size_t>(PTHREAD_STACK_MIN)
               ? min - static_cast<std::size_t>(PTHREAD_STACK_MIN)
               : 0;
}

std::size_t RoundStackSize(std::size_t requested, const pthread_attr_t* attr) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
    std::size_t size = requested < static_cast<std::size_t>(PTHREAD_STACK_MIN)
                           ? static_cast<std::size_t>(PTHREAD_STACK_MIN)
                           : requested;
    const std::size_t share = LibraryStackShare(attr);
    if (size > SIZE_MAX - share - pageSize)
        return 0; // impossible request
    size += share;
    if (size % pageSize)
        size += pageSize - size % pageSize;
    return size;
}

} // namespace

SignalStackScope::SignalStackScope() {
    detail::AltStackToken token;
    detail::PrepareThreadAltStack(&token);
    mem_ = token.mem;
    oldSp_ = token.oldSp;
    oldSize_ = token.oldSize;
    oldFlags_ = token.oldFlags;
}

SignalStackScope::~SignalStackScope() {
    detail::AltStackToken token{mem_, oldSp_, oldSize_, oldFlags_};
    detail::ReleaseThreadAltStack(&token);
}

struct Thread::Impl : ThreadState {
    pthread_t handle{};
};

std::unique_ptr<Thread> Thread::Start(std::size_t stackSize, std::function<void()> body) {
    if (!body)
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->body = std::move(body);

    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return nullptr;
    // A size of 0 asks for the default stack, as on Windows.
    const std::size_t stack = stackSize != 0 ? RoundStackSize(stackSize, &attr) : 0;
    if (stackSize != 0 && (stack == 0 || ::pthread_attr_setstacksize(&attr, stack) != 0)) {
        ::pthread_attr_destroy(&attr);
        TraceF("ostrada: cannot give a thread a stack of %zu bytes", stackSize);
        return nullptr;
    }
    const int rc =
        ::pthread_create(&impl->handle, &attr, ThreadEntry, static_cast<ThreadState*>(impl.get()));
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        TraceF("ostrada: cannot start a thread (error %d)", rc);
        return nullptr;
    }
    {
        std::unique_lock lock(impl->mutex);
        impl->started.wait(lock, [&] { return impl->idKnown; });
    }
    // Only a thread that runs gets a Thread object, so its destructor always has one to join.
    std::unique_ptr<Thread> thread(new Thread());
    thread->id_ = impl->id;
    thread->impl_ = std::move(impl);
    return thread;
}

Thread::~Thread() {
    Join();
}

void Thread::Join() {
    if (joined_ || !impl_)
        return;
    ::pthread_join(impl_->handle, nullptr);
    joined_ = true;
}

std::uint32_t CurrentThreadId() {
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

void SleepMs(unsigned milliseconds) {
    timespec ts{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void Event::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    cv_.notify_all();
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

void Event::Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return set_; });
}

bool Event::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return set_; });
}

bool Event::IsSet() {
    std::lock_guard lock(mutex_);
    return set_;
}

} // namespace ostrada::platform
