#pragma once
// The control groups of the AI tools' runs, as the extension uses them: a run's root is put
// in its run's group when the run starts, and a process the tool tracker does not know is
// that run's tool when it is in that group, whatever the kernel names as its parent (a
// clone with CLONE_PARENT, say). A group is removed once its run's root has ended and no
// process is left in it; a group still in use is tried again later (`sweep`). The tool of
// each run is kept in root's record, so that the next start knows the runs whose groups
// outlived this one, even those its programs cannot tell (a run begun by the user's node
// opening a tool's code).
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "extension/Decision/ESProcessKey.hpp"
#include "extension/System/ToolGroups.hpp"

namespace quorrin {

class ToolRunGroups final {
public:
    // Without groups (none on this machine), every call does nothing.
    // `recordFile`: where the runs' tools are kept (empty: not kept); those of runs whose
    // groups still exist are read back at once.
    explicit ToolRunGroups(std::shared_ptr<ToolGroups> groups = nullptr, std::string recordFile = {});

    bool available() const { return groups_ != nullptr; }
    // `process` belongs to the run of root `run`, of `tool`: moved into that run's group.
    void join(ESProcessKey run, const std::string& tool, pid_t process);
    // The run and tool of the group `process` is in, or nothing.
    struct Membership {
        ESProcessKey run;
        std::string tool;
    };
    std::optional<Membership> runOf(pid_t process) const;
    // The run's root has ended: its group goes when empty.
    void ended(ESProcessKey run);
    // Removes the groups left empty: of ended runs, and of runs of an earlier start.
    void sweep();
    // The program stops: see ToolGroups::release.
    void release();
    // Runs whose group is kept (for the summary line and tests).
    std::size_t runCount() const;

private:
    static ToolRunId idOf(ESProcessKey key) { return ToolRunId{key.pid, key.version}; }
    void load();
    void saveLocked() const;
    std::string recordFile_;
    std::shared_ptr<ToolGroups> groups_;
    std::mutex changeLock_;  // held while groups are made, joined or removed
    mutable std::mutex lock_;
    std::map<ToolRunId, std::string> tools_;
};

}  // namespace quorrin
