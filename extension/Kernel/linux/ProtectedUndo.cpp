// Undoing a rename or a creation in the protected folders: where the file stands now is
// checked by its handle just before it is moved (a file put at that name meanwhile is never
// taken for it), and the move is made as the folder's owner with RENAME_NOREPLACE, from
// folder descriptors that no link could have led to.
#include "extension/Kernel/linux/ProtectedUndo.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/core/AsUser.hpp"
#include "platform/core/Hex.hpp"
#include "extension/Kernel/linux/InodeMarks.hpp"
#include "extension/Kernel/linux/ProtectedFiles.hpp"

namespace quorrin::es::kernel {

Fd openKey(int mount, const std::string& key) {
    const std::string_view part = handlePart(key);
    if (mount < 0 || part.size() < sizeof(int)) return Fd();
    const std::size_t bytes = part.size() - sizeof(int);
    std::vector<std::uint64_t> storage((sizeof(file_handle) + bytes) / sizeof(std::uint64_t) + 1);
    auto* h = reinterpret_cast<file_handle*>(storage.data());
    h->handle_bytes = static_cast<unsigned>(bytes);
    std::memcpy(&h->handle_type, part.data(), sizeof(int));
    std::memcpy(storage.data() + sizeof(file_handle) / sizeof(std::uint64_t), part.data() + sizeof(int), bytes);
    static_assert(sizeof(file_handle) % sizeof(std::uint64_t) == 0);
    return Fd(::open_by_handle_at(mount, h, O_PATH | O_CLOEXEC));
}

namespace {

// Whether the entry `name` of a folder is the file of `key` (not following a link).
bool holds(int folder, const std::string& name, const std::string& key) {
    if (folder < 0 || name.empty()) return false;
    auto handle = handleAt(folder, name.c_str());
    return handle && *handle == handlePart(key);
}

// The folder and name the file of `key` stands at now: first where the event left it, else
// found by its handle (its path, then its folder reached again from "/" without a link).
bool locate(const Undo& u, int& folder, std::string& name, Fd& opened) {
    if (u.to && holds(u.to->get(), u.toName, u.key)) {
        folder = u.to->get();
        name = u.toName;
        return true;
    }
    Fd file = openKey(u.mount ? u.mount->get() : -1, u.key);
    if (!file) return false;
    auto path = pathOfDescriptor(file.get());
    if (!path || path->ends_with(" (deleted)")) return false;
    opened = Fd(openFolderOf(*path, name));
    if (!opened || !holds(opened.get(), name, u.key)) return false;
    folder = opened.get();
    return true;
}

std::string hiddenName() {
    unsigned char bytes[6] = {};
    std::string out = ".quorrin-undo-";
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return out + std::to_string(::getpid());
    for (unsigned char b : bytes) {
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
    }
    return out;
}

// The owner of a folder, as whom a change in it is made.
bool ownerOf(int folder, uid_t& uid, gid_t& gid) {
    struct stat st {};
    if (::fstat(folder, &st) != 0) return false;
    uid = st.st_uid;
    gid = st.st_gid;
    return true;
}

std::string linkBack(const Undo& u, const std::string& key, const std::shared_ptr<Fd>& folder, const std::string& name);
std::string removeMade(const Undo& u);

// Whether two folders and names are the same entry.
bool sameEntry(int folder, const std::string& name, int other, const std::string& otherName) {
    struct stat a {}, b {};
    return name == otherName && ::fstat(folder, &a) == 0 && ::fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// The file moved back to `fromName` in its old folder (or, where `fromName` is taken, to the
// name given). A file already there (an undo of another rename of the chain put it back) is
// left as it is; and when that undo gave it its name back from its kept link while the tool
// had it elsewhere, the name this rename gave it goes (another name of the same file:
// nothing is lost), so that the refused chain leaves no name of the file behind.
std::string renameBackTo(const Undo& u, const std::string& fromName) {
    if (!u.from) return "dossier d'origine inconnu";
    if (holds(u.from->get(), fromName, u.key)) {
        if (!u.folder && u.to && !sameEntry(u.from->get(), fromName, u.to->get(), u.toName) &&
            holds(u.to->get(), u.toName, u.key))
            removeMade(u);
        return {};
    }
    // The tool may move it again between the look and the move: looked for again then.
    for (int attempt = 0;; ++attempt) {
        int at = -1;
        std::string name;
        Fd opened;
        // A file with a kept link may be found by its handle under that link's name: where
        // the event did not say where it went, it is given its old name back from the kept
        // link (its new name stays, as protected as the file).
        if (u.kept && u.kept->find(u.key) && !(u.to && holds(u.to->get(), u.toName, u.key)))
            return linkBack(u, u.key, u.from, fromName);
        if (!locate(u, at, name, opened)) return "fichier introuvable";
        uid_t uid = 0;
        gid_t gid = 0;
        if (!ownerOf(u.from->get(), uid, gid)) return std::strerror(errno);
        AsUser as(uid, gid);
        if (!as.ok()) return "identité de l'utilisateur impossible";
        if (::renameat2(at, name.c_str(), u.from->get(), fromName.c_str(), RENAME_NOREPLACE) == 0) return {};
        const int error = errno;
        if (error == ENOENT && attempt < 3) continue;
        if (error != EEXIST && error != ENOTEMPTY) return std::strerror(error);
        if (!u.folder) return PendingUndos::nameTaken;
        // A protected folder whose name was taken (a link or a folder put there, or the two
        // swapped in one exchange): exchanged back, so that what took the name goes where the
        // folder had gone and nothing is lost. Should the folder have been replaced at its new
        // name meanwhile, the exchange is made again.
        if (::renameat2(at, name.c_str(), u.from->get(), fromName.c_str(), RENAME_EXCHANGE) != 0)
            return std::strerror(errno);
        if (holds(u.from->get(), fromName, u.key)) return {};
        ::renameat2(at, name.c_str(), u.from->get(), fromName.c_str(), RENAME_EXCHANGE);
        return "dossier remplacé entre-temps";
    }
}

// A rename undone. Where the old name of the moved file is taken meanwhile, the file stays
// where it went, protected there; but when it was moved over a protected file, it goes
// beside its old name ("userfile (rendu par Quorrin)") so that the file it replaced can have
// its name back, and where that name still cannot be freed, the replaced file is given back
// beside it instead: every file the change displaced is given back before its link goes.
std::string renameBackAndRelink(const Undo& u, std::string& beside) {
    std::string why = renameBackTo(u, u.fromName);
    for (int attempt = 1; !u.overKey.empty() && why == PendingUndos::nameTaken && attempt <= 20; ++attempt) {
        beside = PendingUndos::besideName(u.fromName, attempt);
        why = renameBackTo(u, beside);
    }
    if (!why.empty()) beside.clear();
    if (u.overKey.empty()) return why;
    // The file it replaced, at the name it had, or beside it.
    std::string relinked = linkBack(u, u.overKey, u.to, u.toName);
    for (int attempt = 1; relinked == PendingUndos::nameTaken && attempt <= 20; ++attempt) {
        const std::string name = PendingUndos::besideName(u.toName, attempt);
        relinked = linkBack(u, u.overKey, u.to, name);
        if (relinked.empty()) beside = name;
    }
    if (!relinked.empty()) return why.empty() ? "fichier remplacé non rendu (" + relinked + ")" : why;
    return why;
}

// Removed as the folder's owner could: set aside in the keep folder of its filesystem first
// (KeptLinks::removeAside), so that what is removed is the very file the event named even
// when the name is taken again meanwhile, and no step but the name going shows in the
// user's folder. Where that filesystem has no keep folder, set aside under a hidden name in
// the folder itself.
std::string removeMade(const Undo& u) {
    if (!u.to || !holds(u.to->get(), u.toName, u.key)) return "fichier introuvable";
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ownerOf(u.to->get(), uid, gid)) return std::strerror(errno);
    const int folder = u.to->get();
    {
        // The keep folder is root's: the owner's right to remove there is checked first.
        AsUser as(uid, gid);
        if (!as.ok()) return "identité de l'utilisateur impossible";
        if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return std::strerror(errno);
    }
    if (u.kept)
        if (auto why = u.kept->removeAside(folder, u.toName, handlePart(u.key), u.folder)) return *why;
    const std::string aside = hiddenName();
    {
        AsUser as(uid, gid);
        if (!as.ok()) return "identité de l'utilisateur impossible";
        if (::renameat2(folder, u.toName.c_str(), folder, aside.c_str(), RENAME_NOREPLACE) != 0) return std::strerror(errno);
    }
    const bool same = holds(folder, aside, u.key);
    AsUser as(uid, gid);
    if (!as.ok()) return "identité de l'utilisateur impossible";
    if (!same) {
        ::renameat2(folder, aside.c_str(), folder, u.toName.c_str(), RENAME_NOREPLACE);
        return "fichier remplacé entre-temps";
    }
    if (::unlinkat(folder, aside.c_str(), u.folder ? AT_REMOVEDIR : 0) != 0) {
        const int error = errno;
        ::renameat2(folder, aside.c_str(), folder, u.toName.c_str(), RENAME_NOREPLACE);
        return error == ENOTEMPTY || error == EEXIST ? "dossier non vide" : std::strerror(error);
    }
    return {};
}

// The kept link given a name again, as the folder's owner: linked through this
// program's descriptor of it (the owner may not enter the keep folder), never over a name.
std::string linkBack(const Undo& u, const std::string& key, const std::shared_ptr<Fd>& folder, const std::string& name) {
    if (!folder || !u.kept) return "dossier inconnu";
    auto kept = u.kept->find(key);
    if (!kept) return "aucun lien gardé";
    Fd file(::openat(kept->folder->get(), kept->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return std::strerror(errno);
    uid_t uid = 0;
    gid_t gid = 0;
    if (!ownerOf(folder->get(), uid, gid)) return std::strerror(errno);
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    AsUser as(uid, gid);
    if (!as.ok()) return "identité de l'utilisateur impossible";
    if (::linkat(AT_FDCWD, self.c_str(), folder->get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno == EEXIST ? PendingUndos::nameTaken : std::strerror(errno);
    return {};
}

// A removal whose name holds another file: the file linked back beside it, under the first
// free name of its own. Empty when none could be made.
std::string linkBeside(const Undo& u, std::string& why) {
    for (int attempt = 1; attempt <= 20; ++attempt) {
        const std::string name = PendingUndos::besideName(u.toName, attempt);
        why = linkBack(u, u.key, u.to, name);
        if (why.empty()) return name;
        if (why != PendingUndos::nameTaken) break;
    }
    return {};
}

constexpr const char* kindNames[] = {"rename", "create", "unlink"};

std::string hexOrDash(std::string_view bytes) { return bytes.empty() ? std::string("-") : lowerHex(bytes); }

std::optional<std::string> bytesOfWord(std::string_view word) {
    if (word == "-") return std::string();
    if (word.empty()) return std::nullopt;
    return bytesOfHex(word);
}

// A folder's key on the filesystem of `fsid`; empty without a folder.
std::optional<std::string> folderKey(const std::shared_ptr<Fd>& folder, std::uint64_t fsid) {
    if (!folder) return std::string();
    return keyAt(folder->get(), "", fsid);
}

// An undo as described (describeUndo), before its filesystem and folders are opened again.
struct Described {
    Undo undo;
    std::string from, to;  // its folders' keys
    std::string mount;     // where its filesystem was mounted
};

std::optional<Described> readDescription(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string words[9];
    for (auto& w : words)
        if (!(in >> w)) return std::nullopt;
    if (std::string extra; in >> extra) return std::nullopt;
    Described d;
    Undo& u = d.undo;
    const auto kind = std::find(std::begin(kindNames), std::end(kindNames), words[0]);
    if (kind == std::end(kindNames) || (words[1] != "0" && words[1] != "1")) return std::nullopt;
    u.kind = static_cast<Undo::Kind>(kind - std::begin(kindNames));
    u.folder = words[1] == "1";
    auto key = bytesOfWord(words[2]), from = bytesOfWord(words[3]), fromName = bytesOfWord(words[4]),
         to = bytesOfWord(words[5]), toName = bytesOfWord(words[6]), over = bytesOfWord(words[7]),
         mount = bytesOfWord(words[8]);
    if (!key || !from || !fromName || !to || !toName || !over || !mount || key->empty() || !mount->starts_with('/'))
        return std::nullopt;
    for (const auto* name : {&*fromName, &*toName})
        if (name->find('/') != std::string::npos || name->find('\0') != std::string::npos || *name == "." ||
            *name == "..")
            return std::nullopt;
    const std::uint64_t fsid = fsidOfKey(*key);
    for (const auto* other : {&*from, &*to, &*over})
        if (!other->empty() && fsidOfKey(*other) != fsid) return std::nullopt;
    u.key = std::move(*key);
    u.fromName = std::move(*fromName);
    u.toName = std::move(*toName);
    u.overKey = std::move(*over);
    d.from = std::move(*from);
    d.to = std::move(*to);
    d.mount = std::move(*mount);
    return d;
}

// Its filesystem found again where it was mounted (the very one, by its id), reached through
// its keep folder (a descriptor that can open handles, on a folder no access is held on), and
// its folders opened by their handles; false where its filesystem cannot be reached.
bool reopen(Described& d, KeptLinks& kept) {
    Fd at(::open(d.mount.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto fsid = at ? fsidOf(at.get()) : std::nullopt;
    if (!fsid || *fsid != fsidOfKey(d.undo.key)) return false;
    auto keep = kept.folderOn(at.get());
    if (!keep) return false;
    d.undo.mount = keep;
    const auto folder = [&](const std::string& key) -> std::shared_ptr<Fd> {
        if (key.empty()) return nullptr;
        Fd fd = openKey(keep->get(), key);
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
        return std::make_shared<Fd>(std::move(fd));
    };
    d.undo.from = folder(d.from);
    d.undo.to = folder(d.to);
    return true;
}

}  // namespace

std::string describeUndo(const Undo& u) {
    if (u.key.empty() || !u.mount) return {};
    const std::uint64_t fsid = fsidOfKey(u.key);
    const auto from = folderKey(u.from, fsid), to = folderKey(u.to, fsid);
    const auto mount = pathOfDescriptor(u.mount->get());
    if (!from || !to || !mount || mount->find('\0') != std::string::npos) return {};
    return std::string(kindNames[static_cast<int>(u.kind)]) + (u.folder ? " 1 " : " 0 ") + lowerHex(u.key) + " " +
           hexOrDash(*from) + " " + hexOrDash(u.fromName) + " " + hexOrDash(*to) + " " + hexOrDash(u.toName) + " " +
           hexOrDash(u.overKey) + " " + lowerHex(*mount);
}

std::vector<LeftByEarlierInstance> PendingUndos::undoLeftByEarlierInstance(const std::vector<HeldLedger::Entry>& entries,
                                                                 const std::shared_ptr<KeptLinks>& kept,
                                                                 const Log& log) {
    std::vector<std::pair<Described, std::string>> left;
    std::size_t unreadable = 0;
    for (const auto& e : entries) {
        if (e.undo.empty()) continue;
        auto described = readDescription(e.undo);
        if (!described || !kept) {
            ++unreadable;
            continue;
        }
        left.emplace_back(std::move(*described), e.note);
    }
    // Before any keep folder is taken (and emptied of what that instance left).
    std::vector<std::string> keys;
    for (const auto& [d, _] : left) {
        keys.push_back(d.undo.key);
        if (!d.undo.overKey.empty()) keys.push_back(d.undo.overKey);
    }
    if (kept) kept->spareEarlier(keys);
    std::vector<LeftByEarlierInstance> notes;
    for (auto& [d, note] : left) {
        if (!reopen(d, *kept)) {
            ++unreadable;
            continue;
        }
        notes.push_back({std::move(note), false});
        Undo& u = d.undo;
        u.kept = kept;
        const auto at = [](const std::shared_ptr<Fd>& folder, const std::string& name) {
            auto path = folder ? pathOfDescriptor(folder->get()) : std::nullopt;
            return path ? *path + "/" + name : name;
        };
        kept->adoptEarlier(u.key, u.mount->get(), u.kind == Undo::Kind::rename ? at(u.from, u.fromName) : at(u.to, u.toName));
        if (!u.overKey.empty()) kept->adoptEarlier(u.overKey, u.mount->get(), at(u.to, u.toName));
        // Undone already (the earlier instance ended between its undo and its ledger's
        // rewrite): nothing more.
        const bool there = u.to && holds(u.to->get(), u.toName, u.key);
        const bool back = u.from && u.overKey.empty() && holds(u.from->get(), u.fromName, u.key);
        if ((u.kind == Undo::Kind::unlink && there) || (u.kind == Undo::Kind::create && !there) ||
            (u.kind == Undo::Kind::rename && back))
            continue;
        hold(u);
        std::string beside;
        const std::string why = perform(u, &beside);
        if (u.kind == Undo::Kind::unlink && why == nameTaken) {
            notes.back().notUndone = !giveBackBeside(u, log);
            continue;
        }
        settled(u);
        logOutcome(log, u, why, beside);
        notes.back().notUndone = !why.empty();
    }
    if (kept) kept->spareEarlier({});
    if (unreadable > 0 && log)
        log(LogLevel::error, LogFields{{"event", "left-changes-unreadable"}, {"count", std::to_string(unreadable)}},
            "{} changement(s) laissé(s) en attente d'une question par l'instance précédente : illisible(s) ou "
            "introuvable(s), non défait(s)",
            {pub(unreadable)});
    return notes;
}

std::string PendingUndos::besideName(const std::string& name, int attempt) {
    const std::string mark = attempt <= 1 ? " (rendu par Quorrin)" : " (rendu par Quorrin " + std::to_string(attempt) + ")";
    auto dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) dot = name.size();
    std::string stem = name.substr(0, dot), extension = name.substr(dot);
    // A name has at most 255 bytes: a long one is shortened before its mark (never inside a
    // UTF-8 character), its extension kept when it leaves room.
    constexpr std::size_t longest = 255;
    if (extension.size() + mark.size() >= longest) extension.clear();
    if (stem.size() + mark.size() + extension.size() > longest) {
        stem.resize(longest - mark.size() - extension.size());
        // A character whose bytes the cut left incomplete goes whole.
        std::size_t lead = stem.size();
        while (lead > 0 && (static_cast<unsigned char>(stem[lead - 1]) & 0xC0) == 0x80) --lead;
        if (lead > 0) {
            const auto c = static_cast<unsigned char>(stem[lead - 1]);
            const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (stem.size() - (lead - 1) < length) stem.resize(lead - 1);
        }
    }
    return stem + mark + extension;
}

std::string PendingUndos::perform(const Undo& undo, std::string* beside) {
    std::string aside;
    if (!beside) beside = &aside;
    if (!undo.beyond.empty()) return undo.beyond;
    switch (undo.kind) {
        case Undo::Kind::rename: return renameBackAndRelink(undo, *beside);
        case Undo::Kind::create: {
            std::string why = removeMade(undo);
            if (why.empty() && !undo.overKey.empty()) why = linkBack(undo, undo.overKey, undo.to, undo.toName);
            return why;
        }
        case Undo::Kind::unlink:
            // Already back at its name (its owner's program put it back from another name
            // it has, as the daemon does its journal): nothing to give back.
            if (undo.to && holds(undo.to->get(), undo.toName, undo.key)) return {};
            return linkBack(undo, undo.key, undo.to, undo.toName);
    }
    return {};
}

// The links an undo may give back: the file's own (removed, or moved where nothing is
// followed) and the one whose name it took.
void PendingUndos::hold(const Undo& undo) {
    if (!undo.kept) return;
    undo.kept->hold(undo.key);
    undo.kept->hold(undo.overKey);
}

void PendingUndos::settled(const Undo& undo) {
    // A link nothing needs any more goes when it is the file's last name: the user's
    // removal frees the file.
    if (!undo.kept) return;
    undo.kept->release(undo.key);
    undo.kept->release(undo.overKey);
}

void PendingUndos::add(std::uint64_t id, Undo undo, std::chrono::steady_clock::time_point deadline) {
    hold(undo);
    // A removal is written down at once, before it is judged: this program ended before its
    // answer, the next start gives the file back (its kept link is spared) rather than empty
    // the keep folder of the file's last name. Its note comes if it waits for a question.
    std::string description;
    if (undo.kind == Undo::Kind::unlink && undo.kept && undo.beyond.empty() && keepsLedger())
        description = describeUndo(undo);
    const bool written = !description.empty();
    std::vector<Undo> dropped;
    {
        std::lock_guard g(lock_);
        takeExpiredLocked(std::chrono::steady_clock::now(), dropped);
        if (waiting_.size() >= limit) {
            leavingLocked(waiting_.begin()->second);
            dropped.push_back(std::move(waiting_.begin()->second.undo));
            waiting_.erase(waiting_.begin());
        }
        joinChainLocked(undo, std::chrono::steady_clock::now());
        waiting_.emplace(id, Entry{std::move(undo), deadline, 1, {}, std::move(description)});
    }
    for (const auto& u : dropped) concludeUnjudged(u, es::AnswerReason::overflow);
    if (written)
        rewriteLedger();
    else
        rewriteLedgerIfStale();
}

bool PendingUndos::keepsLedger() {
    std::lock_guard order(ledgerLock_);
    return static_cast<bool>(ledger_);
}

void PendingUndos::takeExpiredLocked(std::chrono::steady_clock::time_point now, std::vector<Undo>& out) {
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->second.deadline < now) {
            leavingLocked(it->second);
            out.push_back(std::move(it->second.undo));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
}

void PendingUndos::expire(std::chrono::steady_clock::time_point now) {
    std::vector<Undo> dropped;
    {
        std::lock_guard g(lock_);
        takeExpiredLocked(now, dropped);
    }
    for (const auto& u : dropped) concludeUnjudged(u, es::AnswerReason::deadline);
    rewriteLedgerIfStale();
}

std::optional<std::chrono::steady_clock::time_point> PendingUndos::nextDeadline() const {
    std::lock_guard g(lock_);
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [_, e] : waiting_)
        if (!next || e.deadline < *next) next = e.deadline;
    for (const auto& t : taken_)
        if (!next || t.at < *next) next = t.at;
    return next;
}

bool PendingUndos::takenDue(std::chrono::steady_clock::time_point now) const {
    std::lock_guard g(lock_);
    return std::any_of(taken_.begin(), taken_.end(), [&](const Taken& t) { return t.at <= now; });
}

void PendingUndos::retryTaken(std::chrono::steady_clock::time_point now) {
    std::vector<Undo> due;
    {
        std::lock_guard g(lock_);
        for (auto it = taken_.begin(); it != taken_.end();) {
            if (it->at <= now) {
                due.push_back(std::move(it->undo));
                it = taken_.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::vector<Taken> again;
    for (auto& u : due) {
        // Another undo waiting may give it its name back (the creation that took it): it
        // waits with it. Its own hold is the one.
        if (u.kept && u.kept->holds(u.key) > 1) {
            again.push_back({std::move(u), now + takenWait});
            continue;
        }
        // Given its name back by the undo that freed it, or at its name when that is free
        // again (what took it went meanwhile); beside it only while the name stays taken.
        if ((u.to && holds(u.to->get(), u.toName, u.key)) || linkBack(u, u.key, u.to, u.toName).empty()) {
            logOutcome(log_, u, {});
            settled(u);
        } else {
            giveBackBeside(u, log_);
        }
    }
    if (again.empty()) return;
    std::lock_guard g(lock_);
    for (auto& t : again) taken_.push_back(std::move(t));
}

bool PendingUndos::extend(std::uint64_t id, std::chrono::steady_clock::time_point deadline) {
    std::lock_guard g(lock_);
    auto it = waiting_.find(id);
    if (it == waiting_.end()) return false;
    it->second.deadline = deadline;
    return true;
}

bool PendingUndos::settle(std::uint64_t id, Answer answer, const Log& log, bool* notUndone) {
    Undo undo;
    {
        std::lock_guard g(lock_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return false;
        leavingLocked(it->second);
        undo = std::move(it->second.undo);
        waiting_.erase(it);
    }
    const bool undone = conclude(undo, answer, log);
    if (notUndone) *notUndone = !undone;
    rewriteLedgerIfStale();
    return true;
}

void PendingUndos::concludeUnjudged(const Undo& undo, es::AnswerReason why) {
    // Without a judge, or when it fails, the reason's own answer (an unjudged change is undone).
    Answer answer = Answer::of(why);
    try {
        if (unjudged_) answer = unjudged_(undo.pid, undo.pidVersion, why);
    } catch (...) {
    }
    conclude(undo, answer, log_);
}

void PendingUndos::joinChainLocked(const Undo& undo, std::chrono::steady_clock::time_point now) {
    if (undo.kind != Undo::Kind::rename || !undo.from) return;
    for (auto it = origins_.begin(); it != origins_.end();)
        it = it->second.waiting == 0 && it->second.until < now ? origins_.erase(it) : std::next(it);
    auto [it, fresh] = origins_.try_emplace(undo.key);
    if (fresh) {
        it->second.folder = undo.from;
        it->second.name = undo.fromName;
    }
    ++it->second.waiting;
}

Undo PendingUndos::leaveChain(const Undo& undo, bool allow) {
    Undo out = undo;
    if (undo.kind != Undo::Kind::rename || !undo.from) return out;
    std::lock_guard g(lock_);
    auto it = origins_.find(undo.key);
    if (it == origins_.end()) return out;
    Origin& origin = it->second;
    if (allow) {
        if (undo.to) {
            origin.folder = undo.to;
            origin.name = undo.toName;
        }
    } else {
        out.from = origin.folder;
        out.fromName = origin.name;
    }
    if (--origin.waiting <= 0) {
        origin.waiting = 0;
        origin.until = std::chrono::steady_clock::now() + chainWindow;
    }
    return out;
}

bool PendingUndos::conclude(const Undo& settling, Answer answer, const Log& log) {
    const bool allow = answer.allows();
    const Undo undo = leaveChain(settling, allow);
    if (allow) {
        settled(undo);
        return true;
    }
    std::string beside;
    const std::string why = perform(undo, &beside);
    if (undo.kind == Undo::Kind::unlink && why == nameTaken) {
        // Its link stays held until retryTaken.
        {
            // Woken under the lock: once cleared, nothing calls the watch any more.
            std::lock_guard g(lock_);
            if (!cleared_ && taken_.size() < limit) {
                taken_.push_back({undo, std::chrono::steady_clock::now() + takenWait});
                if (wake_) wake_();
                return true;
            }
        }
        return giveBackBeside(undo, log);
    }
    settled(undo);
    logOutcome(log, undo, why, beside);
    // A creation that took a removed file's name, undone: the file is back at its name, and
    // its removal waiting for that name is settled now, not at its retry, by when the user
    // may have moved the file on (given its name back then, it would be a second name).
    if (undo.kind == Undo::Kind::create && why.empty() && !undo.overKey.empty()) settleTakenBy(undo);
    return why.empty();
}

void PendingUndos::settleTakenBy(const Undo& creation) {
    std::vector<Undo> done;
    {
        std::lock_guard g(lock_);
        for (auto it = taken_.begin(); it != taken_.end();) {
            const Undo& u = it->undo;
            if (u.key == creation.overKey && u.to && creation.to && u.toName == creation.toName &&
                sameEntry(u.to->get(), u.toName, creation.to->get(), creation.toName)) {
                done.push_back(std::move(it->undo));
                it = taken_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& u : done) {
        logOutcome(log_, u, {});
        settled(u);
    }
}

bool PendingUndos::giveBackBeside(const Undo& undo, const Log& log) {
    std::string why;
    const std::string beside = linkBeside(undo, why);
    logOutcome(log, undo, beside.empty() ? why : std::string(), beside);
    settled(undo);
    return !beside.empty();
}

void PendingUndos::logOutcome(const Log& log, const Undo& undo, const std::string& why, const std::string& beside) {
    if (!log) return;
    // The noun's gender agrees: "renommage refusé", "création refusée", "suppression refusée".
    // Each kind and outcome is a template of its own, the values apart, so that a flood of
    // one folds into a few lines and a count.
    const std::string what = undo.kind == Undo::Kind::rename   ? "renommage refusé"
                             : undo.kind == Undo::Kind::create ? "création refusée"
                                                               : "suppression refusée";
    const LogArg by = pub(undo.pid);
    // Its fields: the change (rename, create, unlink), its process and what became of it.
    const auto fields = [&](const char* outcome) {
        return LogFields{{"event", "change-refused"},
                         {"change", undo.kind == Undo::Kind::rename   ? "rename"
                                    : undo.kind == Undo::Kind::create ? "create"
                                                                      : "unlink"},
                         {"outcome", outcome},
                         {"pid", std::to_string(undo.pid)}};
    };
    if (!beside.empty()) {
        auto named = fields("undone-beside");
        named.items.emplace_back("name", beside);
        log(LogLevel::notice, named, what + " dans un dossier protégé : défait sous le nom « {} » (nom d'origine repris) (processus {})",
            {pub(beside), by});
    } else if (why.empty()) {
        log(LogLevel::notice, fields("undone"), what + " dans un dossier protégé : défait (processus {})", {by});
    } else {
        log(LogLevel::error, fields("not-undone"),
            what + " dans un dossier protégé : non défait ({}" +
                (undo.kind != Undo::Kind::rename ? ")"
                 : undo.folder              ? ") ; le dossier reste protégé là où il est"
                                            : ") ; le fichier reste protégé là où il est") +
                " (processus {})",
            {pub(why), by});
    }
}

void PendingUndos::retain(std::uint64_t id) {
    std::lock_guard g(lock_);
    if (auto it = waiting_.find(id); it != waiting_.end()) ++it->second.holds;
}

void PendingUndos::release(std::uint64_t id) {
    std::optional<Undo> dropped;
    {
        std::lock_guard g(lock_);
        if (auto it = waiting_.find(id); it != waiting_.end() && --it->second.holds <= 0) {
            leavingLocked(it->second);
            dropped = std::move(it->second.undo);
            waiting_.erase(it);
        }
    }
    if (dropped) concludeUnjudged(*dropped, es::AnswerReason::unanswered);
    rewriteLedgerIfStale();
}

void PendingUndos::keepLedger(HeldLedger ledger) {
    std::lock_guard order(ledgerLock_);
    ledger_ = std::move(ledger);
}

bool PendingUndos::note(std::uint64_t id, std::string text) {
    Undo undo;
    {
        std::lock_guard g(lock_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return false;
        undo = it->second.undo;
        // A rename of a chain is undone back to where the chain began.
        if (auto origin = origins_.find(undo.key); undo.kind == Undo::Kind::rename && origin != origins_.end()) {
            undo.from = origin->second.folder;
            undo.fromName = origin->second.name;
        }
    }
    // Its keys and paths asked of the kernel outside the lock.
    std::string description = describeUndo(undo);
    {
        std::lock_guard g(lock_);
        auto it = waiting_.find(id);
        if (it == waiting_.end()) return false;
        it->second.note = std::move(text);
        it->second.description = std::move(description);
    }
    rewriteLedger();
    return true;
}

void PendingUndos::rewriteLedger() {
    std::lock_guard order(ledgerLock_);
    if (!ledger_) return;
    std::vector<HeldLedger::Entry> entries;
    {
        std::lock_guard g(lock_);
        for (const auto& [_, e] : waiting_)
            if (!e.description.empty()) entries.push_back({{}, -1, e.note, e.description});
    }
    ledger_.write(entries);
}

void PendingUndos::clear() {
    std::map<std::uint64_t, Entry> all;
    std::vector<Taken> taken;
    {
        std::lock_guard g(lock_);
        all.swap(waiting_);
        taken.swap(taken_);
        cleared_ = true;
    }
    {
        std::lock_guard g(lock_);
        origins_.clear();
    }
    for (const auto& [_, e] : all) settled(e.undo);
    for (const auto& t : taken) settled(t.undo);
}

}  // namespace quorrin::es::kernel
