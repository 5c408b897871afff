// The main thread's event loop: a queue of work for the main thread, woken through an eventfd that
// the signal handlers may also write to.

#include "runtime/core/NoxEventLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>

#include "platform/heap/NoxHeap.h"
#include "platform/log/NoxThreadSafety.hh"
#include "runtime/core/NoxEventLoopPrivate.hh"

namespace {

/// Thread-safety: `mutex` guards the tasks; the wake descriptor is immutable after construction (written
/// to from any thread and from the signal handlers, read by the main thread).
struct MainThreadQueue {
    nox::Mutex mutex;
    std::deque<std::function<void()>> tasks NOX_GUARDED_BY(mutex);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

/// What a caller that waits for its block on the main thread waits on.
/// Thread-safety: `mutex` guards `done`; finished on the main thread, waited for on the caller's.
class Completion {
public:
    void finish() NOX_EXCLUDES(mutex_) {
        nox::Lock lock(mutex_);
        done_ = true;
        condition_.notify_one();
    }

    void wait() NOX_EXCLUDES(mutex_) {
        nox::Lock lock(mutex_);
        condition_.wait(lock.native(), [this]() NOX_REQUIRES(mutex_) { return done_; });
    }

private:
    nox::Mutex mutex_;
    std::condition_variable condition_;
    bool done_ NOX_GUARDED_BY(mutex_) = false;
};

MainThreadQueue &mainQueue() {
    // Never destroyed: other threads may still post work while the process exits.
    static MainThreadQueue *queue = new MainThreadQueue;
    return *queue;
}

pthread_t mainThread;
std::atomic<bool> mainThreadKnown{false};

// Written by the signal handlers; read by the event loop.
volatile sig_atomic_t interruptCount = 0;
volatile sig_atomic_t lastSignal = 0;
int handledInterrupts = 0;
std::atomic<bool> terminationDisabled{false};
std::atomic<NoxEventLoopStopHandler> stopHandler{nullptr};

// The thread that loads this library is the process's main thread (libraries load before main).
__attribute__((constructor)) void recordMainThread() {
    NoxEventLoop_setMainThread();
}

void onSignal(int signal) {
    lastSignal = signal;
    interruptCount = interruptCount + 1;
    if (interruptCount > 1 && !terminationDisabled.load(std::memory_order_relaxed)) _exit(128 + signal);
    uint64_t one = 1;
    ssize_t written = write(mainQueue().wakeFd, &one, sizeof one);
    (void)written;
}

void runPendingTasks() {
    MainThreadQueue &queue = mainQueue();
    std::deque<std::function<void()>> tasks;
    {
        nox::Lock guard(queue.mutex);
        tasks.swap(queue.tasks);
    }
    for (auto &task : tasks) task();
}

}  // namespace

extern "C" {

void NoxEventLoop_setMainThread(void) {
    mainThread = pthread_self();
    mainThreadKnown.store(true, std::memory_order_release);
}

void NoxEventLoop_installSignalHandlers(void) {
    mainQueue();  // made here, never for the first time inside a signal handler
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void NoxEventLoop_disableAppNap(void) {}

void NoxEventLoop_processEvent(int) {
    NoxEventLoop_processEventWithTimeout(250);
}

void NoxEventLoop_wake(void) {
    uint64_t one = 1;
    ssize_t written = write(mainQueue().wakeFd, &one, sizeof one);
    (void)written;
}

}  // extern "C"

void NoxEventLoop_processEventWithTimeout(int timeoutMilliseconds) {
    MainThreadQueue &queue = mainQueue();
    bool hasWork;
    {
        nox::Lock guard(queue.mutex);
        hasWork = !queue.tasks.empty();
    }
    if (!hasWork && handledInterrupts == interruptCount) {
        struct pollfd fd = {queue.wakeFd, POLLIN, 0};
        poll(&fd, 1, timeoutMilliseconds);
    }
    uint64_t count;
    while (read(queue.wakeFd, &count, sizeof count) > 0) {
    }

    runPendingTasks();

    if (handledInterrupts != interruptCount) {
        handledInterrupts = interruptCount;
        if (NoxEventLoopStopHandler handler = stopHandler.load()) {
            NOX_LOG(NoxLogInfo, "Received signal %d; stopping.", static_cast<int>(lastSignal));
            handler();
        } else {
            _exit(128 + lastSignal);
        }
    }
}

void NoxEventLoop_setStopHandler(NoxEventLoopStopHandler handler) {
    stopHandler.store(handler);
}

void NoxEventLoop_setTerminationDisabled(bool disabled) {
    terminationDisabled.store(disabled);
}

bool NoxEventLoop_isMainThread(void) {
    return mainThreadKnown.load(std::memory_order_acquire) && pthread_equal(pthread_self(), mainThread);
}

void NoxEventLoop_executeOnMainThread(std::function<void()> block, bool wait) {
    if (!block) return;
    if (NoxEventLoop_isMainThread()) {
        block();
        return;
    }
    MainThreadQueue &queue = mainQueue();
    if (!wait) {
        {
            nox::Lock guard(queue.mutex);
            queue.tasks.push_back(std::move(block));
        }
        NoxEventLoop_wake();
        return;
    }
    Completion completion;
    {
        nox::Lock guard(queue.mutex);
        queue.tasks.push_back([&] {
            block();
            completion.finish();
        });
    }
    NoxEventLoop_wake();
    completion.wait();
}
