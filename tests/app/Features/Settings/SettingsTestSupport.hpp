#pragma once
// Helpers of the settings tests that the shared helpers lack.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "tests/app/AppTestSupport.hpp"

namespace quorrin::test {

using SettingsTimeZone = ScopedTimeZone;

// 2025-01-15 at the given hour and minute, UTC.
inline double januaryInstant(int hour, int minute = 0) { return 1'736'899'200.0 + hour * 3600.0 + minute * 60.0; }

}  // namespace quorrin::test
