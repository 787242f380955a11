#pragma once
// Helpers shared by the app-core tests: a fixed time zone, fixed clocks, event builders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "app/Models/ActivityEvent.hpp"
#include "platform/core/Clock.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin::test {

// Sets TZ for the life of the object and restores the previous value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// The present of the tests that date their events and alerts back from it.
inline constexpr double kNow = 1'750'000'000.0;

// A clock that never moves.
inline Clock fixedClock(double wall = kNow) {
    Clock c;
    c.wallNow = [wall] { return wall; };
    c.monoNow = [] { return MonoTime{}; };
    return c;
}

// 2025-01-15 at the given hour and minute, UTC (tests run with TZ=UTC).
inline double utcInstant(int hour, int minute = 0) {
    return 1'736'899'200.0 + hour * 3600.0 + minute * 60.0;
}

inline ActivityEvent event(ActivityEvent::Kind kind, std::string target = "/tmp/file.txt",
                           DSStatusKind severity = DSStatusKind::info, double timestamp = utcInstant(12),
                           std::string appName = "Outil") {
    ActivityEvent e;
    e.timestamp = timestamp;
    // Activity of unknown origin comes with the name it is journaled under, and says so.
    if (appName == ActivityEventRecord::unknownAppName) e.origin = ActivityEventRecord::Origin::unknown;
    e.appName = std::move(appName);
    e.appIcon = "app";
    e.kind = kind;
    e.target = std::move(target);
    e.severity = severity;
    return e;
}

}  // namespace quorrin::test
