#pragma once
// The demonstration service: the demonstration data set served from memory, status always
// "Mode démonstration". Every operation but the rescan waits the fixed simulated latency
// (none when it is 0); the rescan always takes one second.
#include <cstdint>

#include "app/Services/InMemoryDaemonService.hpp"

namespace quorrin {

class MockDaemonService final : public InMemoryDaemonService {
public:
    // Latencies above the largest signed 64-bit number of milliseconds are held at it.
    explicit MockDaemonService(std::uint64_t simulatedLatencyMs = 0, Lists lists = Lists::demonstration(),
                               Environment environment = Environment::live());

    DaemonStatus status() override { return DaemonStatus::mock; }
    std::uint64_t simulatedLatencyMs() const { return simulatedLatencyMs_; }

private:
    std::chrono::milliseconds delay(Operation operation) override;
    const std::uint64_t simulatedLatencyMs_;
};

}  // namespace quorrin
