#pragma once
// Follows the process trees of AI tools: every process started by a tool's process
// belongs to that tool, and a process that executes a recognised tool outside a run of
// that same tool starts a new run (a root). Processes are keyed by id and pid version, so
// a process that is given the id of an earlier one whose exit was never seen does not
// inherit that one's tool.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "Shared/EndpointSecurity/ESProcessKey.hpp"

namespace quorrin {

class ESToolTracker final {
public:
    ESToolTracker() = default;

    // The tool of that process instance, or nothing.
    std::optional<std::string> tool(ESProcessKey of) const;
    // A new program image for `process`; answers the tool when this starts a new run.
    std::optional<std::string> exec(ESProcessKey process, ESProcessKey parent, std::optional<std::string> tool);
    // The child inherits the parent's tool.
    void fork(ESProcessKey parent, ESProcessKey child);
    // Attaches an already running process to a tool, optionally as a root.
    void seed(ESProcessKey process, const std::string& tool, bool root);
    // Forgets the process; answers its tool when it was a root.
    std::optional<std::string> exit(ESProcessKey process);

    // Tracked processes and roots (for the summary line and tests).
    std::size_t trackedCount() const;
    std::size_t rootCount() const;

private:
    struct Entry {
        std::uint64_t version = 0;
        std::string tool;
    };
    using Table = std::unordered_map<std::int32_t, Entry>;
    static const Entry* find(const Table& table, ESProcessKey key);
    // Drops the entries of `key.pid` that belong to an earlier process with that id.
    void dropStale(ESProcessKey key);

    mutable std::mutex lock_;
    Table toolOf_;
    Table roots_;
};

}  // namespace quorrin
