#pragma once
// The accesses held for a question to the user, written where the next instance of this
// program finds them: a memory file kept in the service manager's store beside the groups.
// A program killed while it held one leaves it waiting in its kept group; the next instance
// refuses it by its number there and, knowing from this ledger what it was, journals it
// instead of refusing it unseen. Each entry names the group (by its name in the store), the
// event's descriptor number in the program that held it, and a note its handler wrote.
// A change told after the fact and held for a question (a rename, a creation or a removal in
// a protected folder) has no event waiting in a group: its entry says instead what undoes it
// (ProtectedUndo's description), and the next instance undoes it, then journals it.
#include <cstddef>
#include <string>
#include <vector>

#include "extension/Kernel/linux/Fd.hpp"

namespace quorrin::es::kernel {

class HeldLedger {
public:
    struct Entry {
        std::string group;  // the group's name in the store
        int fd = -1;        // the event's descriptor number in the program that held it
        std::string note;   // what its handler wrote of it (one line)
        std::string undo;   // a change's: what undoes it (then no group nor number)
        bool operator==(const Entry&) const = default;
    };
    // Bounds of what is written and read back: a ledger is never larger.
    static constexpr std::size_t maxEntries = 8192;
    static constexpr std::size_t maxNote = 8192;
    static constexpr std::size_t maxBytes = 16u << 20;

    // A new, empty ledger in a memory file; none where one cannot be made.
    static HeldLedger make();
    HeldLedger() = default;
    explicit HeldLedger(Fd fd) : fd_(std::move(fd)) {}
    int fd() const { return fd_.get(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }

    // The whole ledger, rewritten (one writer at a time: the caller's): false where it could not be (it is then left empty, so
    // that no entry answered since is taken for one still waiting).
    bool write(const std::vector<Entry>& entries);
    // What a ledger holds: entries whose line is whole and reads; the rest is skipped.
    static std::vector<Entry> read(int fd);

private:
    Fd fd_;
};

}  // namespace quorrin::es::kernel
