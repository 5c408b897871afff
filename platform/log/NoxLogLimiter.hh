#pragma once

// Rate limits for log lines that someone outside the process can cause: a peer that connects and
// misbehaves, a flood of connections, a file planted where the program looks. Without a limit, 3,400 bad
// connections in 14 seconds leave 2,800 lines; with one, an attacker can't fill a disk or a journal
// through the log.
//
// A limiter stands for one kind of line (for example "connections closed by this sender"). Within each
// interval it lets the first few through; past that it counts, says once that it has begun counting, and
// writes one summary line per interval with the count. An interval that sees no more than the first few
// ends the flood, and the next lines go through again. The summary of a flood that has stopped is written
// by the next line of that kind or by `NOX_LOG_LIMITED_FLUSH`, which a loop that runs anyway (an I/O
// thread's poll) calls now and then.
//
//     nox::log::Limiter closed_{"Connections closed by this sender"};          // 5 per 10 s
//     NOX_LOG_LIMITED(closed_, NoxLogWarning, "\"%s\" closed the connection from %s: %s.", ...);
//     NOX_LOG_LIMITED_FLUSH(closed_, NoxLogWarning);                             // in the poll loop
//
// The lines look like this (the source location is the caller's):
//
//     Warning: "cam" closed the connection from 127.0.0.1:40000: no hello in time.     (five of these)
//     Warning: Connections closed by this sender: more than 5 in 10 s; the rest are counted and
//              summed up every 10 s.                                                  (at the sixth)
//     Warning: Connections closed by this sender: 2795 more in the last 10 s.
//
// The clock can be given (seconds, monotonic), so tests can step it.
//
// Thread-safety: a limiter may be used from any thread; its state is guarded by its own mutex.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/log/NoxLog.h"
#include "platform/log/NoxThreadSafety.hh"

namespace nox::log {

class Limiter {
public:
    /// Seconds on a monotonic clock. Called from several threads: by each thread that passes a line or
    /// flushes, one call at a time (under the limiter's mutex).
    using Clock = std::function<double()>;

    static constexpr unsigned kDefaultBurst = 5;
    static constexpr double kDefaultIntervalSeconds = 10;

    /// What happens to one line (or, for a flush, to none).
    struct Pass {
        /// Write the line itself.
        bool log = false;
        /// This is the first line counted instead of written: say that counting has begun.
        bool counting = false;
        /// Lines counted, not written, since the last summary: write a summary when non-zero.
        uint64_t suppressed = 0;
        /// Seconds that the summary covers.
        double seconds = 0;
    };

    /// `what` names the kind of line in the limiter's own lines (copied).
    explicit Limiter(std::string what, unsigned burst = kDefaultBurst,
                     double intervalSeconds = kDefaultIntervalSeconds, Clock clock = {})
        : what_(std::move(what)),
          burst_(burst ? burst : 1),
          interval_(intervalSeconds > 0 ? intervalSeconds : kDefaultIntervalSeconds),
          clock_(clock ? std::move(clock) : Clock(steadySeconds)) {}

    Limiter(const Limiter &) = delete;
    Limiter &operator=(const Limiter &) = delete;

    const char *what() const { return what_.c_str(); }
    unsigned burst() const { return burst_; }
    double interval() const { return interval_; }

    /// One more line of this kind.
    Pass pass() NOX_EXCLUDES(mutex_) {
        nox::Lock lock(mutex_);
        const double now = clock_();
        Pass result = roll(now);
        if (!active_) {
            active_ = true;
            windowStart_ = now;
        }
        ++inWindow_;
        if (!flooding_ && inWindow_ <= burst_) {
            result.log = true;
        } else {
            result.counting = !flooding_ && inWindow_ == burst_ + 1;
            ++suppressed_;
            ++totalSuppressed_;
        }
        return result;
    }

    /// No line: the summary of an interval that has ended, if one is due.
    Pass flush() NOX_EXCLUDES(mutex_) {
        nox::Lock lock(mutex_);
        return roll(clock_());
    }

    /// Lines counted instead of written since the limiter was made.
    uint64_t totalSuppressed() const NOX_EXCLUDES(mutex_) {
        nox::Lock lock(mutex_);
        return totalSuppressed_;
    }

private:
    static double steadySeconds() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    /// Ends the current interval if it is over.
    Pass roll(double now) NOX_REQUIRES(mutex_) {
        Pass result;
        if (!active_ || now - windowStart_ < interval_) return result;
        result.suppressed = suppressed_;
        result.seconds = now - windowStart_;
        // A flood goes on while an interval sees more lines than the burst; a whole quiet interval since
        // the last one ended it too (no one flushed in between).
        flooding_ = inWindow_ > burst_ && now - windowStart_ < 2 * interval_;
        windowStart_ = now;
        inWindow_ = 0;
        suppressed_ = 0;
        if (!flooding_) active_ = false;  // the next line starts a fresh interval
        return result;
    }

    const std::string what_;
    const unsigned burst_;
    const double interval_;
    const Clock clock_;

    mutable nox::Mutex mutex_;
    bool active_ NOX_GUARDED_BY(mutex_) = false;  // an interval is running
    // The previous interval had more lines than the burst: count them all.
    bool flooding_ NOX_GUARDED_BY(mutex_) = false;
    double windowStart_ NOX_GUARDED_BY(mutex_) = 0;
    uint64_t inWindow_ NOX_GUARDED_BY(mutex_) = 0;
    uint64_t suppressed_ NOX_GUARDED_BY(mutex_) = 0;
    uint64_t totalSuppressed_ NOX_GUARDED_BY(mutex_) = 0;
};

/// Writes the limiter's own lines for `pass` under the caller's source name.
inline void writeLimiterLines(const Limiter &limiter, const Limiter::Pass &pass, NoxLogSeverity severity,
                              const char *source, unsigned line, const char *function) {
    if (pass.suppressed)
        NoxLogMessage(severity, source, line, function, "%s: %llu more in the last %.0f s.", limiter.what(),
                      static_cast<unsigned long long>(pass.suppressed), pass.seconds);
}

inline void writeCountingLine(const Limiter &limiter, NoxLogSeverity severity, const char *source,
                              unsigned line, const char *function) {
    NoxLogMessage(severity, source, line, function,
                  "%s: more than %u in %.0f s; the rest are counted and summed up every %.0f s.",
                  limiter.what(), limiter.burst(), limiter.interval(), limiter.interval());
}

}  // namespace nox::log

/// Logs like NOX_LOG, within the limits of `limiter` (a nox::log::Limiter).
#define NOX_LOG_LIMITED(limiter, severity, ...)                                                             \
    do {                                                                                                    \
        const ::nox::log::Limiter::Pass noxPass_ = (limiter).pass();                                        \
        ::nox::log::writeLimiterLines((limiter), noxPass_, (severity), NOX_LOG_SOURCE, __LINE__, __func__); \
        if (noxPass_.log) NOX_LOG((severity), __VA_ARGS__);                                                 \
        if (noxPass_.counting)                                                                              \
            ::nox::log::writeCountingLine((limiter), (severity), NOX_LOG_SOURCE, __LINE__, __func__);       \
    } while (0)

/// Writes the summary of `limiter`'s last interval if one is due.
#define NOX_LOG_LIMITED_FLUSH(limiter, severity)                                                      \
    ::nox::log::writeLimiterLines((limiter), (limiter).flush(), (severity), NOX_LOG_SOURCE, __LINE__, \
                                  __func__)
