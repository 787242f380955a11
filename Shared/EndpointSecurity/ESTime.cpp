/*
 * Reads the system clock as fractional seconds; clock adjustments can move it backwards.
 */
#include "Shared/EndpointSecurity/ESTime.hpp"

#include <chrono>

namespace quorrin {

double ESTime::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorrin
