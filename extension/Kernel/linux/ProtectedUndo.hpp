#pragma once
// Undoing what fanotify cannot refuse in the protected folders. A rename of a protected file
// or folder (or of a file into a protected folder), and a file or folder made in one, are
// seen only once done; each is reported as an authorisation and kept here, with descriptors
// of the folders involved taken from the event's own handles (so never reached through a
// link, and the same folders wherever they move meanwhile), until the handler answers it.
// Refused, it is undone as the owner of the folder it is undone in:
// - a rename: the file is moved back to its old name (never over anything there), and a
//   protected file it was moved over is given its name back from its kept link;
// - a creation: the file (or empty folder) is removed, when the name still holds it;
// - a removal: the file is linked back at its name from the link kept for it (KeptLinks).
//   Where that name was taken meanwhile (a tool removes a file and makes another at its
//   name), the removal waits until nothing else that is waiting may give the name back (the
//   undo of that creation does), then, if the name still holds another file, the file is
//   linked back beside it under a name of its own: a refused removal never loses the file.
//   A removal of what nothing was kept of (a file made and removed before the watch knew it,
//   a folder) cannot be undone: refused, it is told so (`beyond`), never as undone.
// Allowed, released unanswered, or left past its deadline: nothing is done. While it waits,
// an undo holds the kept links it may give back (KeptLinks::hold); once settled either way,
// a link that is then its file's last name goes.
// Not for use outside extension/Kernel/linux.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/Kernel/linux/HeldLedger.hpp"
#include "extension/Kernel/linux/KeptLinks.hpp"
#include "extension/Kernel/linux/LinuxChannel.hpp"

namespace quorrin::es::kernel {

// A descriptor (O_PATH) of the file of a key (FanotifyRecords' handleKey), through a
// descriptor of its filesystem; none when it is gone.
Fd openKey(int mount, const std::string& key);

struct Undo {
    enum class Kind { rename, create, unlink };
    Kind kind = Kind::rename;
    std::shared_ptr<Fd> mount;  // the filesystem, to find the file again by its handle
    std::string key;            // the file's key (FanotifyRecords' handleKey)
    // rename: where it was, and where it went (no folder when the event did not name it:
    // the file is then found by its handle); create, unlink: the folder and name it was made
    // or removed at.
    std::shared_ptr<Fd> from;
    std::string fromName;
    std::shared_ptr<Fd> to;
    std::string toName;
    bool folder = false;
    pid_t pid = 0;  // the process that made the change
    // That process's pid version (its start) as known when the change was seen; 0 unknown.
    std::uint64_t pidVersion = 0;
    std::shared_ptr<KeptLinks> kept;  // where the file may be kept
    // The known file whose name this one took (moved over it, or made after its removal),
    // given its name back once this one is undone.
    std::string overKey;
    // Why nothing of it can be put back (a removal of a file no link was kept of); empty when
    // it can be.
    std::string beyond;
    // Held as long as the change waits (its reporter counts those in flight).
    std::shared_ptr<const void> waiting;
};

// What undoes `undo`, in one line of words for a later instance of this program (HeldLedger):
// its kind, and its file and folders by their keys, its names in hexadecimal digits, its
// filesystem by the path it is mounted at. Empty where that cannot be had.
std::string describeUndo(const Undo& undo);

class PendingUndos {
public:
    // Past this many waiting, the oldest is answered unjudged.
    static constexpr std::size_t limit = 4096;

    // The outcome lines, as a template and its values: the undos of one kind fold together
    // in the log (the template is their reason), however many processes made them.
    using Log = std::function<void(LogLevel, const LogFields& fields, std::string_view format,
                                   const std::vector<LogArg>& args)>;
    // What answers an undo left unjudged (past its deadline, released unanswered, pushed out
    // past the limit), given the process as the change saw it (its pid and pid version): an
    // answer that allows leaves the change done; without it, the change is undone.
    using Unjudged = std::function<Answer(pid_t, std::uint64_t pidVersion, es::AnswerReason)>;
    // `wake` is called when a removal starts waiting for its name (retryTaken's time).
    PendingUndos(Unjudged unjudged = nullptr, Log log = nullptr, std::function<void()> wake = nullptr)
        : unjudged_(std::move(unjudged)), log_(std::move(log)), wake_(std::move(wake)) {}

    // How long a removal whose name was taken waits before it is looked at again.
    static constexpr std::chrono::milliseconds takenWait{200};

    // Kept until `deadline`, held once (by the delivery of its message); its links held.
    void add(std::uint64_t id, Undo undo, std::chrono::steady_clock::time_point deadline);
    // Settles `id` by its answer (the handler's, or why nobody's): true when it was waiting.
    // Refused: undone now, and the outcome logged through `log`; `notUndone` (when given) is
    // set when the change it refused stays done (it could not be put back).
    bool settle(std::uint64_t id, Answer answer, const Log& log, bool* notUndone = nullptr);
    void retain(std::uint64_t id);
    // Moves the deadline of `id`, while it waits; false when it does not.
    bool extend(std::uint64_t id, std::chrono::steady_clock::time_point deadline);
    // Drops a hold; with none left, it is answered unjudged.
    void release(std::uint64_t id);
    // Where the undos held for a question are written down (HeldLedger), so that a next
    // start of this program undoes them should this one end before they are settled.
    void keepLedger(HeldLedger ledger);
    // `id` waits for a question: written down with its handler's note. False when it is not
    // waiting.
    bool note(std::uint64_t id, std::string text);
    // At start-up, before this program keeps or empties anything: the changes an earlier
    // instance held for a question and left unsettled when it ended (the ledger's change
    // entries), refused and undone as a live undo is, the links that instance kept for them
    // taken back first (KeptLinks::spareEarlier). A change found undone already is left. Each
    // outcome is logged through `log`; the notes of the entries that read are handed back, to
    // be journaled, each saying whether its change stays done.
    static std::vector<LeftByEarlierInstance> undoLeftByEarlierInstance(const std::vector<HeldLedger::Entry>& entries,
                                                              const std::shared_ptr<KeptLinks>& kept, const Log& log);

    // Answers unjudged the undos past their deadline.
    void expire(std::chrono::steady_clock::time_point now);
    // The next deadline, or the next time a removal waiting for its name is looked at.
    std::optional<std::chrono::steady_clock::time_point> nextDeadline() const;
    // Whether a removal waiting for its name is due: the caller reads what the watch has
    // queued first (the creation that took the name, whose undo gives it back), then calls
    // retryTaken.
    bool takenDue(std::chrono::steady_clock::time_point now) const;
    // The removals due: still waiting while another undo holds their link, else given back
    // at their name when it holds them, or beside it under a name of their own.
    void retryTaken(std::chrono::steady_clock::time_point now);
    // Settles every undo (left done): the program stops. A removal refused afterwards is
    // given back beside its name at once when the name is taken.
    void clear();

    // The undo itself: empty when done, else why not (a short French text; `nameTaken`
    // when the name it gives back holds another file). `beside`: the name a file was given
    // back under where its own was taken.
    static std::string perform(const Undo& undo, std::string* beside = nullptr);
    static constexpr const char* nameTaken = "nom d'origine repris";
    // Where a removed file is given back when its name holds another: "doc (rendu par
    // Quorrin).txt", then "… 2)" and so on.
    static std::string besideName(const std::string& name, int attempt);

private:
    static void hold(const Undo& undo);
    // An undo settled, done or not: its links' holds go.
    static void settled(const Undo& undo);
    struct Entry {
        Undo undo;
        std::chrono::steady_clock::time_point deadline;
        int holds = 1;
        std::string note;         // its handler's, once it waits for a question
        std::string description;  // what undoes it (describeUndo): a removal's from the start,
                                  // another change's once it has a note
    };
    // The ledger written again from the undos that are written down, once one of those has
    // gone (after its undo: an entry the next start finds undone already is left).
    void rewriteLedger();
    void rewriteLedgerIfStale() {
        if (ledgerStale_.exchange(false)) rewriteLedger();
    }
    // Lock held: an entry leaves the waiting ones.
    void leavingLocked(const Entry& e) {
        if (!e.description.empty()) ledgerStale_ = true;
    }
    bool keepsLedger();
    void takeExpiredLocked(std::chrono::steady_clock::time_point now, std::vector<Undo>& out);
    // Undone when refused, logged; its links' holds go. False when it was refused and stays
    // done (a removal waiting for its name counts as given back: it is, beside it at worst).
    bool conclude(const Undo& undo, Answer answer, const Log& log);
    void concludeUnjudged(const Undo& undo, es::AnswerReason why);
    // The removals waiting for the name that the undo of `creation` gave back to the file
    // they removed: settled, undone.
    void settleTakenBy(const Undo& creation);
    // A removal whose name holds another file: linked back beside it, logged, settled; false
    // when no name could be given it.
    static bool giveBackBeside(const Undo& undo, const Log& log);
    static void logOutcome(const Log& log, const Undo& undo, const std::string& why, const std::string& done = {});
    Unjudged unjudged_;
    Log log_;
    std::function<void()> wake_;

    mutable std::mutex lock_;  // memory operations only
    std::map<std::uint64_t, Entry> waiting_;
    struct Taken {
        Undo undo;
        std::chrono::steady_clock::time_point at;  // when it is looked at again
    };
    std::vector<Taken> taken_;  // removals waiting for their name
    bool cleared_ = false;
    HeldLedger ledger_;
    std::mutex ledgerLock_;  // one rewrite at a time, in order
    std::atomic<bool> ledgerStale_{false};

    // Renames of one file follow each other faster than their undos (`mv doc a && mv a b`):
    // a refused rename of the chain moves the file back to where the chain began, not one
    // step back, whichever of them is undone first; the others then find it there. The
    // chain's start moves with an allowed rename, and is forgotten `chainWindow` after its
    // last undo settled.
    struct Origin {
        std::shared_ptr<Fd> folder;
        std::string name;
        int waiting = 0;
        std::chrono::steady_clock::time_point until;
    };
    static constexpr std::chrono::seconds chainWindow{30};
    std::map<std::string, Origin> origins_;  // by the file's key
    void joinChainLocked(const Undo& undo, std::chrono::steady_clock::time_point now);
    // The undo to perform for a rename settled now (`allow` moves the chain's start to where
    // the file went).
    Undo leaveChain(const Undo& undo, bool allow);
};

}  // namespace quorrin::es::kernel
