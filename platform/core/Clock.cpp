/*
 * Fills a Clock with the real clocks: wall time as fractional seconds, and steady monotonic time.
 */
#include "platform/core/Clock.hpp"

namespace quorrin {

Clock Clock::live() {
    Clock c;
    c.wallNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    c.monoNow = [] { return std::chrono::steady_clock::now(); };
    return c;
}

}  // namespace quorrin
