#pragma once

// Lock annotations that clang checks at compile time (-Wthread-safety, GLIMMERPANE_THREAD_SAFETY=ON),
// and the annotated mutex and scoped lock they need: libstdc++'s std::mutex carries none. With GCC the
// macros are empty and the classes are thin wrappers that compile to the std ones.
//
//     nox::Mutex mutex_;
//     int count_ NOX_GUARDED_BY(mutex_) = 0;
//     void bump() NOX_EXCLUDES(mutex_) { nox::Lock lock(mutex_); ++count_; }
//     void bumpLocked() NOX_REQUIRES(mutex_) { ++count_; }
//
// Waiting on a condition variable: `condition.wait(lock.native(), predicate)`, where a predicate that
// reads guarded fields says so (`[&]() NOX_REQUIRES(mutex_) { return stopping_; }`): a lambda is checked
// as a function of its own, which holds nothing unless it says. The analysis treats the lock as held
// across the wait, as it is on return.
//
// Thread-safety: a Mutex is a std::mutex; a Lock belongs to the thread that made it.

#include <mutex>

#if defined(__clang__)
#define NOX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NOX_THREAD_ANNOTATION(x)
#endif

#define NOX_CAPABILITY(name) NOX_THREAD_ANNOTATION(capability(name))
#define NOX_SCOPED_CAPABILITY NOX_THREAD_ANNOTATION(scoped_lockable)
#define NOX_GUARDED_BY(mutex) NOX_THREAD_ANNOTATION(guarded_by(mutex))
#define NOX_PT_GUARDED_BY(mutex) NOX_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define NOX_REQUIRES(...) NOX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define NOX_EXCLUDES(...) NOX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NOX_ACQUIRE(...) NOX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define NOX_RELEASE(...) NOX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NOX_TRY_ACQUIRE(...) NOX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NOX_ASSERT_CAPABILITY(mutex) NOX_THREAD_ANNOTATION(assert_capability(mutex))
#define NOX_RETURN_CAPABILITY(mutex) NOX_THREAD_ANNOTATION(lock_returned(mutex))
/// Turns the analysis off for one function; every use says why the analysis can't follow it.
#define NOX_NO_THREAD_SAFETY_ANALYSIS NOX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace nox {

/// A std::mutex the analysis knows as a lock.
class NOX_CAPABILITY("mutex") Mutex {
public:
    void lock() NOX_ACQUIRE() { mutex_.lock(); }
    void unlock() NOX_RELEASE() { mutex_.unlock(); }
    bool try_lock() NOX_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

    /// Tells the analysis that the caller holds this mutex where it can't see it (checked by nothing).
    void assertHeld() const NOX_ASSERT_CAPABILITY(this) {}

private:
    friend class Lock;
    std::mutex mutex_;
};

/// Holds a Mutex for its scope (or until unlock()). native() is the std::unique_lock underneath, for
/// std::condition_variable.
class NOX_SCOPED_CAPABILITY Lock {
public:
    explicit Lock(Mutex &mutex) NOX_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~Lock() NOX_RELEASE() {}

    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock() NOX_ACQUIRE() { lock_.lock(); }
    void unlock() NOX_RELEASE() { lock_.unlock(); }

    /// Borrowed, valid for the Lock's life; waits on it release and retake the mutex.
    std::unique_lock<std::mutex> &native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace nox
