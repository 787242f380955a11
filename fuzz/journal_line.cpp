// One line of the activity journal (events.jsonl).
#include <cstdlib>

#include "FuzzInput.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = ActivityEventRecord::fromJSONLine(fuzz::text(data, size));
    if (!record) return 0;
    // What was read is written back as one line that reads again.
    std::string line = record->jsonLine();
    if (line.find('\n') != std::string::npos || !ActivityEventRecord::fromJSONLine(line)) std::abort();
    return 0;
}
