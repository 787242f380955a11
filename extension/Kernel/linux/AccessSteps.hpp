#pragma once
// The judgement of one held access on the permission source's reading thread: each step in
// turn may answer it (this program's own, not followed, a process outside every run, a file
// not protected, the other group's answer, the client's quick judgement); the last hands it
// to the handler on the channel's queue, with a deadline. Not for use outside
// extension/Kernel/linux.
#include <sys/fanotify.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/PermissionState.hpp"

namespace quorrin::es::kernel {

class AccessSteps {
public:
    // `files`: the watch of the protected files (none: judged by path alone); outlives this.
    AccessSteps(std::shared_ptr<ChannelCore> core, std::shared_ptr<PermissionState> state, ProtectedFilesWatch* files)
        : core_(std::move(core)), st_(std::move(state)), files_(files) {}

    // One event from a group (this source's, or a kept one) that asks for `wanted`.
    void handleEvent(Reply& reply, const fanotify_event_metadata& md, std::uint64_t wanted, pid_t self);
    // One open (or, from the pre-content group, one read, write or truncation) waiting for
    // its answer: each step in turn may answer it; the last hands it to the handler.
    void take(Reply& reply, pid_t tid, pid_t self);

    bool outsideEveryRunAtHand(pid_t process) const { return outsideEveryRunAt(*core_, process); }
    bool outsideEveryRunAtHandOrNot(pid_t process) const noexcept { return outsideEveryRunAtOrNot(*core_, process); }

private:
    struct Taking;
    class Status;
    using Step = std::optional<Answer> (AccessSteps::*)(Taking&);
    std::optional<Answer> fromThisProgram(Taking& t);
    std::optional<Answer> notFollowed(Taking& t);
    std::optional<Answer> outsideEveryRunFirst(Taking& t);
    std::optional<Answer> identify(Taking& t);
    std::optional<Answer> answeredByTheOther(Taking& t);
    std::optional<Answer> fromOwnThread(Taking& t);
    std::optional<Answer> judgedQuickly(Taking& t);
    std::optional<Answer> handOn(Taking& t);
    static Status& statusOf(Taking& t);
    static void deliver(const std::shared_ptr<ChannelCore>& core, const std::shared_ptr<PermissionState>& st,
                        std::uint64_t id, pid_t tid, std::chrono::steady_clock::time_point deadline,
                        const std::string& path, std::optional<uid_t> owner, bool folder,
                        std::optional<std::pair<dev_t, ino_t>> content, std::optional<FileID> opened);

    std::shared_ptr<ChannelCore> core_;
    std::shared_ptr<PermissionState> st_;
    ProtectedFilesWatch* files_;
};

}  // namespace quorrin::es::kernel
