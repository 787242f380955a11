/*
 * Supplies the name and the delays of the demonstration service; the base class does the rest.
 */
#include "app/Services/MockDaemonService.hpp"

#include <algorithm>
#include <limits>

namespace quorrin {

// The cap keeps the later cast to a signed number from turning a huge latency negative, which
// wait() would skip.
MockDaemonService::MockDaemonService(std::uint64_t simulatedLatencyMs, Lists lists, Environment environment)
    : InMemoryDaemonService("Démonstration", std::move(lists), std::move(environment)),
      simulatedLatencyMs_(std::min<std::uint64_t>(simulatedLatencyMs,
                                                  static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {}

std::chrono::milliseconds MockDaemonService::delay(Operation operation) {
    if (operation == Operation::rescan) return std::chrono::seconds(1);
    return std::chrono::milliseconds(static_cast<std::int64_t>(simulatedLatencyMs_));
}

}  // namespace quorrin
