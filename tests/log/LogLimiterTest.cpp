// Rate-limited log lines: the first few go through, a flood is counted and summed up once per interval,
// and the lines come back once it has stopped. The limiter's clock is stepped by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/NoxLogLimiter.hh"

namespace {

using nox::log::Limiter;

/// A clock the test moves.
struct ManualClock {
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    Limiter::Clock clock() const {
        return [now = now] { return *now; };
    }
    void advance(double seconds) { *now += seconds; }
};

/// What a run of lines produced: lines written, "counting" notes, and the summaries' counts.
struct Tally {
    uint64_t logged = 0, countingNotes = 0, summaries = 0, summed = 0;
    void add(const Limiter::Pass &pass) {
        logged += pass.log;
        countingNotes += pass.counting;
        if (pass.suppressed) {
            ++summaries;
            summed += pass.suppressed;
        }
    }
};

/// `count` lines spread evenly over `seconds`, flushing between lines as a poll loop would.
Tally flood(Limiter &limiter, ManualClock &clock, int count, double seconds) {
    Tally tally;
    for (int i = 0; i < count; ++i) {
        tally.add(limiter.pass());
        clock.advance(seconds / count);
        tally.add(limiter.flush());
    }
    return tally;
}

TEST(LogLimiter, AFloodLeavesTheFirstFewAndOneSummaryPerInterval) {
    ManualClock clock;
    Limiter limiter("Connections closed", 5, 10, clock.clock());
    // The flood that once left 2,800 lines: 3,400 bad connections in 14 seconds.
    Tally tally = flood(limiter, clock, 3400, 14);
    clock.advance(10);
    tally.add(limiter.flush());
    clock.advance(10);
    tally.add(limiter.flush());

    EXPECT_EQ(tally.logged, 5u);
    EXPECT_EQ(tally.countingNotes, 1u);
    EXPECT_EQ(tally.summaries, 2u);  // the first ten seconds, then the last four
    EXPECT_EQ(tally.summed, 3395u) << "every line not written is counted";
    EXPECT_EQ(limiter.totalSuppressed(), 3395u);
}

TEST(LogLimiter, LinesComeBackOnceAFloodHasStopped) {
    struct Case {
        const char *what;
        bool flushInBetween;  // a poll loop runs between the flood and the next line
        double pause;         // seconds after the flood's last line
    };
    const Case cases[] = {
        {"flushed through a quiet interval", true, 25},
        {"not flushed, long after", false, 25},
        {"not flushed, an hour after", false, 3600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock;
        Limiter limiter("Peers", 3, 10, clock.clock());
        Tally tally = flood(limiter, clock, 100, 2);
        ASSERT_EQ(tally.logged, 3u);
        if (c.flushInBetween) {
            for (double t = 0; t < c.pause; t += 0.25) {
                clock.advance(0.25);
                tally.add(limiter.flush());
            }
        } else {
            clock.advance(c.pause);
        }
        tally.add(limiter.pass());
        EXPECT_EQ(tally.logged, 4u) << "the first line after the flood is written";
        EXPECT_EQ(tally.summed, 97u) << "the flood's count is reported, late if need be";
    }
}

TEST(LogLimiter, ASustainedFloodStaysCountedAndATrickleNeverIs) {
    ManualClock clock;
    Limiter limiter("Peers", 5, 10, clock.clock());
    // A flood for a minute: after the first five, nothing but one summary per interval.
    Tally flooded = flood(limiter, clock, 6000, 60);
    EXPECT_EQ(flooded.logged, 5u);
    EXPECT_GE(flooded.summaries, 5u);
    EXPECT_LE(flooded.summaries, 6u);

    // A trickle at the burst rate: every line written, nothing counted.
    ManualClock quiet;
    Limiter trickle("Peers", 5, 10, quiet.clock());
    Tally tally = flood(trickle, quiet, 50, 100);
    EXPECT_EQ(tally.logged, 50u);
    EXPECT_EQ(tally.summed, 0u);
}

TEST(LogLimiter, TheMacroWritesTheLinesAndTheSummaryUnderTheCallersName) {
    ManualClock clock;
    Limiter limiter("Refused peers", 2, 10, clock.clock());
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) NOX_LOG_LIMITED(limiter, NoxLogWarning, "Refused peer %d.", i);
    clock.advance(11);
    NOX_LOG_LIMITED_FLUSH(limiter, NoxLogWarning);
    const std::string out = testing::internal::GetCapturedStderr();

    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 4u) << out;
    EXPECT_NE(lines[0].find("tests/log/LogLimiterTest:"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Warning: Refused peer 0."), std::string::npos);
    EXPECT_NE(lines[1].find("Warning: Refused peer 1."), std::string::npos);
    EXPECT_NE(lines[2].find("Warning: Refused peers: more than 2 in 10 s; the rest are counted"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("Warning: Refused peers: 8 more in the last 11 s."), std::string::npos)
        << lines[3];
}

TEST(LogLimiter, ThreadsShareOneLimiterWithoutLosingCount) {
    Limiter limiter("Peers", 5, 3600);
    std::atomic<uint64_t> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) logged += limiter.pass().log;
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(logged.load(), 5u);
    EXPECT_EQ(limiter.totalSuppressed(), 3995u);
}

}  // namespace
