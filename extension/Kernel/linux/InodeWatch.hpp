#pragma once
// The watch of the protected files (ProtectedFilesWatch.cpp says what it keeps and how). Its
// parts live in files of their own: ProtectedFilesWatch.cpp its life, lookups and reading
// thread; InodeWatchWalks.cpp the walks of the selected folders; InodeWatchMarks.cpp the
// upkeep of the open and pre-content groups' marks (and the quiet's); InodeWatchEvents.cpp
// what each event of its group changes; ChangeReports.cpp the changes it reports after the
// fact. Not for use outside extension/Kernel/linux.
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extension/Kernel/linux/ChangeReports.hpp"
#include "extension/Kernel/linux/FanotifyRecords.hpp"
#include "extension/Kernel/linux/InodeMarks.hpp"
#include "extension/Kernel/linux/KeptLinks.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/ProtectedFiles.hpp"

namespace quorrin::es::kernel {

class InodeWatch final : public ProtectedFilesWatch {
public:
    // `earlier`: the changes an earlier instance left waiting for a question (HeldLedger),
    // undone before anything is kept or emptied.
    InodeWatch(std::shared_ptr<ChannelCore> core, Fd group, Fd wake, int content, int opens, int whole,
               const std::vector<HeldLedger::Entry>& earlier = {})
        : core_(std::move(core)),
          group_(std::move(group)),
          wake_(std::move(wake)),
          content_(content),
          opens_(opens),
          wholeGroup_(whole) {
        kept_->onToLook([this] { wakeUp(); });
        undoLeftByEarlierInstance(earlier);
        reader_ = std::thread([this] { run(); });
    }
    ~InodeWatch() override { stop(); }

    // How long a kept file that lost a name waits to be looked at: what came with the
    // removal is read first (the undo that may hold its link).
    static constexpr auto checkDelay = std::chrono::milliseconds(100);

    bool mark(const Filesystem& fs) override;
    void unmark(const Filesystem& fs) override;
    void follow(const std::vector<std::string>& folders) override;
    std::optional<std::string> protectedPathOf(int fd, const struct stat& st) override;
    std::optional<std::optional<Known>> protectedPathByHandle(int fd) override;
    std::size_t known() const override { return files_.size(); }
    bool wholeMarked() const override { return wholeAny_.load(std::memory_order_relaxed); }
    void wholeHeldElsewhere(bool held) override;

    RespondResult answer(std::uint64_t id, Answer answer) override { return reports_.answer(id, answer); }
    bool extend(std::uint64_t id, std::chrono::steady_clock::time_point until) override {
        return reports_.extend(id, until);
    }
    void retain(std::uint64_t id) override { reports_.retain(id); }
    void release(std::uint64_t id) override { reports_.release(id); }
    bool note(std::uint64_t id, std::string text) override { return reports_.undos().note(id, std::move(text)); }
    void keepUndosIn(HeldLedger ledger) override { reports_.undos().keepLedger(std::move(ledger)); }

    void hush() override;
    void rouse() override;
    void keepMarksOnStop() override { keepMarks_ = true; }
    void stop() override;

private:
    // The reading thread (ProtectedFilesWatch.cpp).
    void wakeUp();
    void undoLeftByEarlierInstance(const std::vector<HeldLedger::Entry>& earlier);
    std::shared_ptr<Fd> mountOf(std::uint64_t fsid) const;
    void doAsked();
    void run();
    int pollTimeout() const;
    bool readEvents();
    void checkKept();
    void forgetGone(const std::string& key);

    // The walks (InodeWatchWalks.cpp).
    bool mountsWalked() const;
    void walkAll(bool remark = false);
    void sweepKeptLinks(bool anyMount);
    bool underSelected(std::string_view path) const;
    void walkSelected(const std::string& folder);
    void walkFrom(int fd, const std::string& path);
    bool follow(int at, const char* name, bool folder, const std::string& key);
    void unfollow(const std::set<std::string>& before);
    bool remember(const struct stat& st, const std::string& key, std::string path);
    void learn(const Record& self, const std::string& path);

    // The open and pre-content marks (InodeWatchMarks.cpp).
    void flushFileMarksLocked();
    void rehush();
    void markOutside(bool opensOnly = false);
    void remarkOpens();
    void guardOpens(int at, const char* name, const struct stat& st, std::uint64_t fsid);
    unsigned wholeMarkLocked(std::uint64_t fsid) const;
    bool markWholeLocked(std::uint64_t fsid, const Fd& mount);
    void partial(std::uint64_t fsid, const std::string& why);
    void narrowOpens(const std::vector<std::uint64_t>& walked);
    void guardContent(int at, const char* name, const struct stat& st, const std::string& key);
    void unguardContent(std::map<std::pair<dev_t, ino_t>, std::string> before);

    // The events (InodeWatchEvents.cpp).
    std::optional<std::string> pathOf(const Record& folder) const { return pathOfFolder(mountOf(folder.fsid), folder); }
    void maybeSelected(const Record& folder, std::string_view name);
    void handle(const char* event, const fanotify_event_metadata& md);
    void checkSoon(const std::string& key);
    bool isLink(const ProtectedFiles::Known& known, const Parsed& info) const;

    std::shared_ptr<ChannelCore> core_;
    Fd group_, wake_;
    int content_;  // the permission source's pre-content group, or -1
    int opens_;    // the permission source's open group, or -1
    int wholeGroup_;  // its group of whole filesystems, or -1
    std::thread reader_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> keepMarks_{false};  // the groups outlive this program: marks stay at stop
    std::atomic<bool> finishing_{false};  // stop puts the open marks back before it ends
    bool abandoned() const { return stopped_ && !finishing_; }
    ProtectedFiles files_;
    std::unordered_set<dev_t> contentRefused_;  // filesystems that took no pre-content mark
    std::shared_ptr<KeptLinks> kept_ =
        std::make_shared<KeptLinks>([core = core_](LogLevel level, const LogFields& fields, const std::string& line) {
            core->log(level, fields, line);
        });
    ChangeReports reports_{core_, files_, kept_, [this](std::uint64_t fsid) { return mountOf(fsid); },
                           [this] { wakeUp(); }};

    // The filesystem of each mount an open came through, by the mount's unique id (never
    // given to another mount): read once per mount by the open path.
    std::mutex fsidsLock_;
    std::unordered_map<std::uint64_t, std::uint64_t> fsids_;

    mutable std::mutex lock_;  // guards the fields below
    std::map<std::uint64_t, std::shared_ptr<Fd>> mounts_;  // a descriptor of each marked filesystem
    // Those unmarked, until a walk begun after it has ended (its folders' marks gone).
    std::map<std::uint64_t, std::shared_ptr<Fd>> leaving_;
    std::vector<std::string> wanted_;
    bool rewalk_ = false;
    bool remarkOpens_ = false;  // every open mark is to be placed again (out of the quiet)
    // The open and pre-content marks taken away while quiet (lock_ held to change it), and
    // whether one was placed since (a file made meanwhile): taken away at the next hush.
    std::atomic<bool> hushed_{false};
    std::atomic<bool> markedWhileHushed_{false};
    std::size_t walkedMounts_ = 0;
    std::unordered_set<std::uint64_t> whole_;  // filesystems marked whole in the open group
    std::atomic<bool> wholeAny_{false};        // whole_ has one, or one is being marked
    std::set<std::uint64_t> byMount_;          // those marked whole by their mount
    // While the groups an earlier instance kept hold the protected files: whole filesystems
    // noted in whole_ but not marked (unplaced_).
    bool heldElsewhere_ = false;
    std::unordered_set<std::uint64_t> unplaced_;
    std::uint64_t generation_ = 0;             // changes of the folders or the filesystems

    // The reading thread's own.
    std::vector<std::string> folders_;
    std::unordered_set<std::string> above_;  // keys of the folders above the selected ones
    // Each selected folder's key, from when it was first walked at its path.
    std::map<std::string, std::string> selectedAt_;
    std::unordered_set<std::string> displacedLogged_;  // keys of those said to be away from their path
    std::size_t marks_ = 0;
    std::map<std::pair<dev_t, ino_t>, std::string> contentMarked_;  // files marked in the pre-content group, by key
    std::unordered_set<std::string> toCheck_;          // kept files that lost a name
    std::unordered_set<std::string> movedOut_;         // kept files moved out of the known folders
    std::chrono::steady_clock::time_point movedOutAt_{};  // when they are looked at next
    std::chrono::steady_clock::time_point checkAt_{};
    std::set<std::pair<dev_t, ino_t>> openMarked_;     // folders and files marked in the open group
    std::set<std::string> followed_;                   // folders marked in this group, by key
    std::vector<std::string> openFolders_;             // the folders they were marked for
    std::unordered_set<std::uint64_t> partial_;        // filesystems this walk could not mark all of
    std::unordered_set<std::uint64_t> partialLogged_;
    std::uint64_t walkGeneration_ = 0;                 // `generation_` when this walk's folders were taken
    bool fullLogged_ = false, marksFullLogged_ = false, contentFullLogged_ = false;
};

}  // namespace quorrin::es::kernel
