/*
 * Pairs each run's control group with the name of the tool it runs, so that a process can be
 * traced to its tool through the group it is in. The groups live in `groups_`, the names in
 * `tools_`, and `saveLocked` copies the names to the record file whenever they change, for `load`
 * to match with the surviving groups at the next start. `changeLock_` puts changes to the groups
 * in sequence and `lock_` guards `tools_`; where both are held, `changeLock_` is taken first.
 * `runOf` takes only `lock_`, so a lookup does not wait for a group being made or removed.
 */
#include "extension/Service/ToolRunGroups.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <vector>

#include "extension/Service/ExtensionLog.hpp"

namespace quorrin {
namespace {

// The record separates its fields with whitespace, so a name is accepted only from characters that
// cannot split a line.
bool plausibleTool(const std::string& tool) {
    if (tool.empty() || tool.size() > 128) return false;
    for (char c : tool)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

}  // namespace

ToolRunGroups::ToolRunGroups(std::shared_ptr<ToolGroups> groups, std::string recordFile)
    : groups_(std::move(groups)), recordFile_(std::move(recordFile)) {
    load();
}

void ToolRunGroups::load() {
    if (!groups_ || recordFile_.empty()) return;
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open of a FIFO put at this path
    // from hanging the start before `fstat` can reject it.
    const int fd = ::open(recordFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    std::string text;
    // Only root's own record, that nobody else can write, is believed.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
        st.st_size < (1 << 20)) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ::close(fd);
    std::map<ToolRunId, std::string> kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        ToolRunId run;
        std::string tool;
        if (fields >> run.pid >> run.version >> tool && plausibleTool(tool)) kept.emplace(run, tool);
    }
    // The runs whose groups are still there; the others are gone.
    std::lock_guard guard(lock_);
    for (const ToolRunId& run : groups_->runs())
        if (auto it = kept.find(run); it != kept.end()) tools_.insert_or_assign(run, it->second);
    // Rewrites the record without the runs whose groups are gone.
    saveLocked();
}

// The caller holds `lock_`. The text goes to a ".new" file that replaces the record by `rename`
// only after a complete write, so a short write leaves the previous record as it was.
void ToolRunGroups::saveLocked() const {
    if (recordFile_.empty()) return;
    std::ostringstream text;
    for (const auto& [run, tool] : tools_) text << run.pid << ' ' << run.version << ' ' << tool << '\n';
    const std::string all = text.str(), temporary = recordFile_ + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const bool written = ::write(fd, all.data(), all.size()) == static_cast<ssize_t>(all.size());
    ::close(fd);
    if (written) ::rename(temporary.c_str(), recordFile_.c_str());
}

void ToolRunGroups::join(ESProcessKey run, const std::string& tool, pid_t process) {
    if (!groups_) return;
    std::lock_guard changing(changeLock_);
    {
        std::lock_guard guard(lock_);
        // The tool is recorded before the process is moved: a `runOf` that finds the process in
        // the group then finds its tool too. The file is rewritten only for a new run or a changed
        // tool.
        auto [it, added] = tools_.try_emplace(idOf(run), tool);
        if (added || it->second != tool) {
            it->second = tool;
            saveLocked();
        }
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
    // A group can exist without a known tool, when the record did not name its run; the process is
    // then reported as in no run.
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
    // A group still in use is not removed and its entry stays, for `sweep` to try again.
    if (!groups_->remove(idOf(run))) return;
    std::lock_guard guard(lock_);
    if (tools_.erase(idOf(run)) > 0) saveLocked();
}

void ToolRunGroups::sweep() {
    if (!groups_) return;
    // A group is removed only when empty, and the group of a run whose root lives holds
    // that root: every group may be tried.
    std::lock_guard changing(changeLock_);
    for (const ToolRunId& run : groups_->runs()) {
        if (!groups_->remove(run)) continue;
        std::lock_guard guard(lock_);
        if (tools_.erase(run) > 0) saveLocked();
    }
}

void ToolRunGroups::release() {
    if (!groups_) return;
    std::lock_guard changing(changeLock_);
    // `tools_` and the record are left untouched here, so the next start can still name the runs
    // whose groups remain.
    groups_->release();
}

std::size_t ToolRunGroups::runCount() const {
    std::lock_guard guard(lock_);
    return tools_.size();
}

}  // namespace quorrin
