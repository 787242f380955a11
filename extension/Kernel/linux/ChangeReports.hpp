#pragma once
// The changes of the protected folders that fanotify cannot hold (a rename, a creation, a
// removal) and the hard links made to protected files, reported to the handler after the
// fact: each change as an authorisation kept with its undo (ProtectedUndo.hpp) until it is
// answered, refused ones undone; a link as a notification. They reach the handler in the
// order they were made. Not for use outside extension/Kernel/linux.
#include <sys/types.h>

#include <atomic>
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
    RespondResult answer(std::uint64_t id, Answer answer);
    bool extend(std::uint64_t id, std::chrono::steady_clock::time_point until) { return undos_->extend(id, until); }
    void retain(std::uint64_t id) { undos_->retain(id); }
    void release(std::uint64_t id) { undos_->release(id); }

    // The watch's side, from the events it reads.
    void reportRename(pid_t pid, const Parsed& info, const std::optional<ProtectedFiles::Known>& before,
                      const std::optional<std::string>& over);
    void reportMade(pid_t pid, const Parsed& info, const std::string& path, bool folder,
                    const std::optional<std::string>& lost);
    // A name removed at `path` (a known file's protected path, or the name in a protected
    // folder of what was not known yet).
    void reportRemoved(pid_t pid, const Parsed& info, const std::optional<ProtectedFiles::Known>& known,
                       const std::string& path);
    void reportLink(pid_t pid, const Parsed& info, const ProtectedFiles::Known& known, const std::string& folder,
                    std::string_view name);

    PendingUndos& undos() const { return *undos_; }
    // No change is handed on any more (those waiting for their process's record are dropped).
    void stop();

    // The removals of what nothing was kept of that may wait at once; past it, the next ones
    // are dropped (counted, and logged once), so that a tool's flood of files made and removed
    // never pushes the others' undos out.
    static constexpr std::size_t beyondUndoLimit = 512;

private:
    std::shared_ptr<Fd> mountOf(std::uint64_t fsid) const { return mountOf_(fsid); }
    std::optional<std::string> pathOf(const Record& folder) const { return pathOfFolder(mountOf(folder.fsid), folder); }
    std::optional<Process> runningProcess(pid_t pid, const Parsed& event) const;
    std::shared_ptr<Fd> folderOf(const Record& r) const;
    std::optional<Undo> undoOf(Undo::Kind kind, const Parsed& info) const;
    void judgeAfterTheFact(EventType type, pid_t pid, const Parsed& info, Event event, Undo undo);
    void reportBeyondUndo(pid_t pid, const Parsed& info, std::optional<Undo> undo, const std::string& path,
                          std::string why);
    void logDropped();
    void postInOrder(Message m, pid_t pid, std::optional<Process> alive, std::function<void(bool)> delivered = nullptr);

    std::shared_ptr<ChannelCore> core_;
    const ProtectedFiles& files_;
    std::shared_ptr<KeptLinks> kept_;
    MountOf mountOf_;
    std::shared_ptr<PendingUndos> undos_;
    DeliveryQueue late_;  // changes of processes already ended, until their records are read
    // Removals beyond undo waiting for their answer, and those dropped since the last said.
    std::shared_ptr<std::atomic<std::size_t>> beyondWaiting_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t dropped_ = 0;  // the watch's reading thread only
    bool droppedSaid_ = false;
};

}  // namespace quorrin::es::kernel
