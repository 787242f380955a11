#pragma once
// Helpers of the settings tests that the shared helpers lack.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quorrin::test {

// Sets TZ while it lives.
class SettingsTimeZone {
public:
    explicit SettingsTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~SettingsTimeZone() {
        if (previous_) ::setenv("TZ", previous_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// 2025-01-15 at the given hour and minute, UTC.
inline double januaryInstant(int hour, int minute = 0) { return 1'736'899'200.0 + hour * 3600.0 + minute * 60.0; }

}  // namespace quorrin::test
