#pragma once
// Follows the process trees of AI tools: every process started by a tool's process
// belongs to that tool, and a process outside every run that executes a recognised tool
// starts a new run (a root); inside a run, whatever it executes stays that run's. Processes are keyed by id and pid version, so
// a process that is given the id of an earlier one whose exit was never seen does not
// inherit that one's tool. Each tracked process also knows the root of its run (its
// session), and an ended process keeps its tool for a short while after its exit, for the
// events that are read after the exit. A process that had ended before its fork was read
// has pid version 0 (unknown): it is tracked under that version until its exit, so that
// its own children, forked before it ended, still inherit its tool. A process traced by a
// tool's process belongs to that tool until it ends.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "extension/Decision/ESProcessKey.hpp"

namespace quorrin {

class ESToolTracker final {
public:
    // Seconds after its exit an event of an ended process may be read and still be given its
    // tool by `toolAt`.
    static constexpr double keptAfterExit = 10;
    // How long an ended process is remembered, and the most remembered: a judgement that
    // lags behind (a flood of short processes) still finds the tool of each. Past either,
    // the oldest exits are forgotten, and `mayHaveForgotten` says so.
    static constexpr double rememberedAfterExit = 150;
    static constexpr std::size_t endedLimit = 65536;

    ESToolTracker() = default;

    // The tool of that process instance, or nothing.
    std::optional<std::string> tool(ESProcessKey of) const;
    // The same, and for a process that ended at most `keptAfterExit` seconds before `now`
    // (seconds on the clock that its `exit` was given), the tool it had.
    std::optional<std::string> toolAt(ESProcessKey of, double now) const;
    // The tool of the process that holds or last held `pid`, whatever its version: tracked
    // now, or ended at most `keptAfterExit` seconds before `now` (a file event names the
    // process by its id alone, and is read after it may have ended).
    std::optional<std::string> toolOfId(std::int32_t pid, double now) const;
    // The run of the process that made an event known to have been made after `since`,
    // named by its id alone: a process that ended since is its maker however long ago that
    // was (while it is remembered), one that ended before is not; with no such bound
    // (`since` 0), as toolOfId at `now`. Its tool, and the root of its run.
    struct IdRun {
        std::string tool;
        ESProcessKey session;
    };
    std::optional<IdRun> runOfIdSince(std::int32_t pid, double since, double now) const;
    // The run started last among those a tracked process belongs to now (by its root's start),
    // or nothing while no process is tracked.
    std::optional<IdRun> newestRun() const;
    // Whether a process of a run, or one whose program or parent's program could not be read,
    // holds `pid` now or held it and ended at `since` or later, whatever its version: a change
    // of an ended process that its event names by its id alone may be theirs.
    bool heldByARunSince(std::int32_t pid, double since) const;
    // Whether a process of a tool that ended after `since` (less keptAfterExit) may have
    // been forgotten: a process not found then is not known to be outside every run.
    bool mayHaveForgotten(double since) const;
    // The root of the run that the process belongs to (the process itself for a root), or
    // nothing when it belongs to no tool.
    std::optional<ESProcessKey> session(ESProcessKey of) const;
    // A new program image for `process`; answers the tool when this starts a new run.
    std::optional<std::string> exec(ESProcessKey process, ESProcessKey parent, std::optional<std::string> tool);
    // The child inherits the parent's tool; a child already tracked under that same
    // version keeps what it has (a fork reported again after lost events).
    void fork(ESProcessKey parent, ESProcessKey child);
    // `target` is now traced by `tracer`: untracked, it joins the tracer's tool and run.
    // Answers the tool it joined, or nothing (no tool, or it already had one).
    std::optional<std::string> trace(ESProcessKey tracer, ESProcessKey target);
    // Attaches an already running process to a tool, optionally as a root. Its session is
    // `session` when given; otherwise itself when a root, or the one it already had for
    // that tool, or itself.
    void seed(ESProcessKey process, const std::string& tool, bool root,
              std::optional<ESProcessKey> session = std::nullopt);
    // A process whose new program could not be read (it had ended by the time its exec was
    // read): whether it started a run is not known. The processes it forks from then on (and
    // theirs) are not known to be outside every run: `unknown`. Nor is the process itself once
    // it has ended (`programUnread`): what it changed may be the run's; while it runs, what it
    // runs is read again. A mark outlives its process (a change may be judged after its exit);
    // past `unknownLimit` marks, the oldest goes. A process of a run stays that run's.
    static constexpr std::size_t unknownLimit = 65536;
    void markUnknown(ESProcessKey process);
    bool unknown(ESProcessKey process) const;
    // Whether the process itself executed a program that could not be read (or was forked
    // by one that did): what it did after it ended cannot be told from a run's.
    bool programUnread(ESProcessKey process) const;
    // Forgets the process; answers its tool when it was a root. With `at` (seconds on a
    // monotonic clock), its tool stays known to `toolAt` for `keptAfterExit` seconds.
    std::optional<std::string> exit(ESProcessKey process, std::optional<double> at = std::nullopt);

    // The processes tracked now.
    std::vector<ESProcessKey> tracked() const;
    // Tracked processes and roots (for the summary line and tests).
    std::size_t trackedCount() const;
    std::size_t rootCount() const;

private:
    struct Entry {
        std::uint64_t version = 0;
        std::string tool;
        ESProcessKey session;
    };
    struct Ended {
        std::uint64_t version = 0;
        std::string tool;
        double at = 0;
        ESProcessKey session{};
    };
    using Table = std::unordered_map<std::int32_t, Entry>;
    static const Entry* find(const Table& table, ESProcessKey key);
    // Drops the entries of `key.pid` that belong to an earlier process with that id.
    void dropStale(ESProcessKey key);
    void rememberEnded(std::int32_t pid, Ended ended);
    void markUnknownLocked(ESProcessKey process, bool forked);

    mutable std::mutex lock_;
    Table toolOf_;
    Table roots_;
    std::unordered_map<std::int32_t, Ended> ended_;
    struct Unknown {
        std::uint64_t version = 0;
        bool forked = false;  // forked by a marked process: not known to be outside every run
    };
    std::unordered_map<std::int32_t, Unknown> unknown_;
    std::deque<std::pair<std::int32_t, std::uint64_t>> unknownOrder_;  // oldest mark first
    std::deque<std::pair<std::int32_t, double>> endedOrder_;  // oldest exit first
    std::optional<double> forgotten_;                          // the newest exit forgotten
};

}  // namespace quorrin
