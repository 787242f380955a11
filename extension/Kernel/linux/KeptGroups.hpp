#pragma once
// The permission source's groups kept across its restarts by the service manager: its own
// handed over at its start, and those an earlier instance kept taken over, read (their
// accesses parked until the rules are in place) and retired once this instance's groups hold
// what they held. Not for use outside extension/Kernel/linux.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extension/Kernel/linux/AccessSteps.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"
#include "extension/Kernel/linux/PermissionState.hpp"

namespace quorrin::es::kernel {

// The store's name of a ledger of accesses held for a question (HeldLedger).
inline constexpr std::string_view heldLedgerPrefix = "fanotify-held-";
// The store's name of a ledger of changes held for a question (HeldLedger's change entries).
inline constexpr std::string_view undoLedgerPrefix = "fanotify-undos-";

class KeptGroups {
public:
    using Clock = std::chrono::steady_clock;
    struct KeptGroup {
        std::string name;
        std::shared_ptr<const Fd> fd;
        bool content = false;  // the pre-content group; otherwise the open group
        // Of an instance older than the newest whose groups were taken back: the newest one's
        // hold what these held (KeptGroups::adoptKeptGroups), so these go as soon as nothing
        // waits in them.
        bool superseded = false;
    };

    // `files` and `steps` outlive this.
    KeptGroups(std::shared_ptr<ChannelCore> core, std::shared_ptr<PermissionState> state, ProtectedFilesWatch* files,
               AccessSteps& steps)
        : core_(std::move(core)), st_(std::move(state)), files_(files), steps_(steps) {}

    // The names this program's groups are kept under, and the ledger of accesses held for a
    // question (kept in the store under heldLedgerPrefix), before any group is kept.
    void nameOwnGroups();
    void keepGroups();
    void adoptKeptGroups(std::vector<LinuxBackend::Options::KeptGroup> groups);

    // The rules are in place: the parked accesses are judged, and the kept groups may go.
    void resume();
    bool resumed() const { return resumed_.load(); }

    // The reading thread's side: the kept groups to poll, each read when it has events.
    std::vector<KeptGroup> keptSnapshot() {
        std::lock_guard g(keptLock_);
        return kept_;
    }
    bool readKept(const KeptGroup& kept, std::array<char, 16384>& buffer, pid_t self);
    // The superseded groups nothing waits in any more are closed and taken from the store,
    // whatever the rules; true when any went (the snapshot is then without them).
    bool closeSuperseded(std::vector<KeptGroup>& kept);
    // With the groups polled anew: the rules waited for in vain are given up, and the
    // accesses parked meanwhile are judged once they are in place.
    void settleParked(bool anyKept, pid_t self);
    void retireKept(std::vector<KeptGroup>& kept, bool readable);

    // Once the reading thread has ended: what is parked is answered as the stop answers it.
    void stop();

private:
    // Accesses of kept groups heard before the rules are in place; the reading thread's.
    static constexpr std::size_t parkedLimit = 65536;
    // Kept groups go this long after the rules are in place at the latest (their marks are
    // then the new groups' to carry), and the rules are waited for this long at the most.
    static constexpr auto keptLifetime = std::chrono::seconds(60);
    static bool ownThread(pid_t tid, pid_t self);
    // The start a kept group's name was given at (its instance's "-PID-TIME" suffix), or none.
    static std::optional<std::pair<std::uint64_t, std::string>> startOf(const std::string& name);
    void flushMarks(const KeptGroup& kept) const;
    // Takes the marks of the groups of starts older than the newest (adoptKeptGroups).
    void supersedeOlderStarts();
    // Whether an access read from a kept group still waits for its answer here.
    bool awaitingAnswers();
    // Whether groups of starts older than the newest are still here (closeSuperseded).
    bool supersededLeft();

    std::shared_ptr<ChannelCore> core_;
    std::shared_ptr<PermissionState> st_;
    ProtectedFilesWatch* files_;
    AccessSteps& steps_;
    struct Parked {
        Reply reply;
        pid_t process;
    };
    // The groups an earlier instance kept (see adoptKeptGroups), until they are retired.
    std::mutex keptLock_;
    std::vector<KeptGroup> kept_;  // guarded by keptLock_
    std::vector<Parked> parked_;   // the reading thread's (then stop's, once it has ended)
    std::atomic<bool> resumed_{false};
    std::atomic<Clock::rep> resumedAt_{0};
    Clock::time_point constructedAt_ = Clock::now();
    bool keptFlushed_ = false;  // the reading thread's
    bool awaitingLogged_ = false;  // the reading thread's
    bool deferLogged_ = false;     // the reading thread's
};

}  // namespace quorrin::es::kernel
