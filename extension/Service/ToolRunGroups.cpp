#include "extension/Service/ToolRunGroups.hpp"

#include <vector>

#include "extension/Service/ExtensionLog.hpp"

namespace quorrin {

ToolRunGroups::ToolRunGroups(std::shared_ptr<ToolGroups> groups) : groups_(std::move(groups)) {}

void ToolRunGroups::join(ESProcessKey run, const std::string& tool, pid_t process) {
    if (!groups_) return;
    std::lock_guard changing(changeLock_);
    {
        std::lock_guard guard(lock_);
        tools_.insert_or_assign(idOf(run), tool);
    }
    if (!groups_->join(idOf(run), process))
        extensionLog().error("processus {} de l'outil IA {} non placé dans le groupe de son exécution",
                             {pub(process), pub(tool)});
}

std::optional<ToolRunGroups::Membership> ToolRunGroups::runOf(pid_t process) const {
    if (!groups_) return std::nullopt;
    const auto run = groups_->runOf(process);
    if (!run) return std::nullopt;
    std::lock_guard guard(lock_);
    auto it = tools_.find(*run);
    if (it == tools_.end()) return std::nullopt;
    return Membership{ESProcessKey{run->pid, run->version}, it->second};
}

void ToolRunGroups::ended(ESProcessKey run) {
    if (!groups_) return;
    {
        std::lock_guard guard(lock_);
        if (!tools_.contains(idOf(run))) return;
    }
    // Its processes keep their tool until the group is empty.
    std::lock_guard changing(changeLock_);
    if (!groups_->remove(idOf(run))) return;
    std::lock_guard guard(lock_);
    tools_.erase(idOf(run));
}

void ToolRunGroups::sweep() {
    if (!groups_) return;
    // A group is removed only when empty, and the group of a run whose root lives holds
    // that root: every group may be tried.
    std::lock_guard changing(changeLock_);
    for (const ToolRunId& run : groups_->runs()) {
        if (!groups_->remove(run)) continue;
        std::lock_guard guard(lock_);
        tools_.erase(run);
    }
}

void ToolRunGroups::release() {
    if (!groups_) return;
    std::lock_guard changing(changeLock_);
    groups_->release();
}

std::size_t ToolRunGroups::runCount() const {
    std::lock_guard guard(lock_);
    return tools_.size();
}

}  // namespace quorrin
