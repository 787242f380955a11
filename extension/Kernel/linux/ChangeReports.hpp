#pragma once
// The changes of the protected folders that fanotify cannot hold (a rename, a creation, a
// removal) and the hard links made to protected files, reported to the handler after the
// fact: each change as an authorisation kept with its undo (ProtectedUndo.hpp) until it is
// answered, refused ones undone; a link as a notification. They reach the handler in the
// order they were made. Not for use outside extension/Kernel/linux.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "extension/Kernel/linux/FanotifyRecords.hpp"
#include "extension/Kernel/linux/InodeMarks.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/ProtectedFiles.hpp"
#include "extension/Kernel/linux/ProtectedUndo.hpp"

namespace quorrin::es::kernel {

class ChangeReports {
public:
    // The descriptor of a marked filesystem, by its fanotify id (none when not marked).
    using MountOf = std::function<std::shared_ptr<Fd>(std::uint64_t fsid)>;
    // `wake`: the watch looks at its undos again (a removal waits for its name).
    ChangeReports(std::shared_ptr<ChannelCore> core, const ProtectedFiles& files, std::shared_ptr<KeptLinks> kept,
                  MountOf mountOf, std::function<void()> wake);

    // The handler's side: see ProtectedFilesWatch.
    bool answer(std::uint64_t id, Answer answer);
    bool extend(std::uint64_t id, std::chrono::steady_clock::time_point until) { return undos_->extend(id, until); }
    void retain(std::uint64_t id) { undos_->retain(id); }
    void release(std::uint64_t id) { undos_->release(id); }

    // The watch's side, from the events it reads.
    void reportRename(pid_t pid, const Parsed& info, const std::optional<ProtectedFiles::Known>& before,
                      const std::optional<std::string>& over);
    void reportMade(pid_t pid, const Parsed& info, const std::string& path, bool folder,
                    const std::optional<std::string>& lost);
    void reportRemoved(pid_t pid, const Parsed& info, const ProtectedFiles::Known& known);
    void reportLink(pid_t pid, const Parsed& info, const ProtectedFiles::Known& known, const std::string& folder,
                    std::string_view name);

    PendingUndos& undos() const { return *undos_; }
    // No change is handed on any more (those waiting for their process's record are dropped).
    void stop() { late_.stop(); }

private:
    std::shared_ptr<Fd> mountOf(std::uint64_t fsid) const { return mountOf_(fsid); }
    std::optional<std::string> pathOf(const Record& folder) const { return pathOfFolder(mountOf(folder.fsid), folder); }
    std::optional<Process> runningProcess(pid_t pid, const Parsed& event) const;
    std::shared_ptr<Fd> folderOf(const Record& r) const;
    std::optional<Undo> undoOf(Undo::Kind kind, const Parsed& info) const;
    void judgeAfterTheFact(EventType type, pid_t pid, const Parsed& info, Event event, Undo undo);
    void postInOrder(Message m, pid_t pid, std::optional<Process> alive, std::function<void(bool)> delivered = nullptr);

    std::shared_ptr<ChannelCore> core_;
    const ProtectedFiles& files_;
    std::shared_ptr<KeptLinks> kept_;
    MountOf mountOf_;
    std::shared_ptr<PendingUndos> undos_;
    DeliveryQueue late_;  // changes of processes already ended, until their records are read
};

}  // namespace quorrin::es::kernel
