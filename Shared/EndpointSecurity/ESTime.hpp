#pragma once
// Wall-clock instants of the Endpoint Security model: seconds since 1970 in a double.
namespace quorrin {

struct ESTime {
    // 0001-01-01 and 4001-01-01, the far ends used for "never valid" and "no end".
    static constexpr double distantPast = -62135769600.0;
    static constexpr double distantFuture = 64092211200.0;
    // The current wall-clock time.
    static double now();
};

}  // namespace quorrin
