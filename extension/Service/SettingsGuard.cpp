/*
 * Keeps, for each user, the last accepted contents of the settings files in memory and compares
 * file changes against them. Attaching a folder takes the first contents; after that, each change
 * is sorted by path, and either the accepted contents go back to disk or the disk contents become
 * the accepted ones. The queries answer from memory under one mutex. Change handling copies a
 * user's state under that mutex, works on files without it, then takes it again to store the
 * result, provided the user's folder object is still the same one.
 */
#include "extension/Service/SettingsGuard.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"

namespace quorrin {
namespace {

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty string. This is
// pure text work: paths are compared as written, without resolving anything on disk.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The settings files are small: anything larger is not a settings file.
constexpr std::size_t kSettingsMaxBytes = 1024 * 1024;

}  // namespace

bool SettingsGuard::readable(std::string_view file, const std::string& bytes) {
    // With exceptions off, text that does not parse gives a discarded value, which is neither an
    // object nor an array, so both checks below refuse it.
    auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (file == protectionFile) return json.is_object();
    if (!json.is_array()) return false;
    // An empty array passes, so a user may have no zones at all. One bad entry refuses the whole
    // file rather than being dropped.
    return std::all_of(json.begin(), json.end(), [](const nlohmann::json& zone) {
        if (!zone.is_object()) return false;
        for (const char* key : {"path", "label", "categoryRaw", "monitoringRaw"}) {
            auto it = zone.find(key);
            if (it == zone.end() || !it->is_string()) return false;
        }
        auto epoch = zone.find("lastAccessEpoch");
        return epoch == zone.end() || epoch->is_null() || epoch->is_number();
    });
}

std::optional<std::string> SettingsGuard::readAccepted(const UserFolder& folder, std::string_view file,
                                                       std::string* reason,
                                                       std::optional<SafeFile::Identity>* identity) {
    SafeFile::Options options;
    options.maxBytes = kSettingsMaxBytes;
    auto read = folder.read(file, options);
    if (!read.ok()) {
        if (reason) *reason = read.status == SafeFile::Status::absent ? "absent" : read.reason;
        return std::nullopt;
    }
    if (!readable(file, read.bytes)) {
        if (reason) *reason = "contenu invalide";
        return std::nullopt;
    }
    // The identity comes from the same read as the bytes, so it names the very file these contents
    // came from. It is set only on success.
    if (identity) *identity = read.identity;
    return std::move(read.bytes);
}

namespace {
std::string journalPath(const std::string& folder, const std::optional<std::string>& journal) {
    return journal ? *journal : folder + "/" + std::string(SettingsGuard::journalFile);
}
}  // namespace

bool SettingsGuard::attach(std::uint32_t user, const std::string& policyFile, const std::optional<std::string>& journal,
                           std::string* reason) {
    const std::string folderPath = folderOf(policyFile);
    const std::string journalAt = journalPath(folderPath, journal);
    {
        std::lock_guard g(lock_);
        auto it = byUser_.find(user);
        // Re-attaching the same folder must not read the files again: whatever stands on disk now
        // would become accepted without going through the change handling.
        if (it != byUser_.end() && it->second.folder->path() == folderPath) {
            it->second.journal = journalAt;
            return true;
        }
    }
    // A folder that cannot be used safely leaves any folder already guarded for the user
    // as it is.
    auto folder = UserFolder::open(folderPath, user, reason);
    if (!folder) return false;
    Guarded guarded;
    // A file that does not read leaves its accepted contents empty, and attaching still succeeds.
    // No identity is recorded here, so these first contents are never taken for a tool's change
    // later.
    guarded.protection.accepted = readAccepted(*folder, protectionFile);
    guarded.zones.accepted = readAccepted(*folder, zonesFile);
    // Shared ownership lets a change being handled go on using this folder after a re-attach, and
    // the pointer then shows that the entry was replaced.
    guarded.folder = std::make_shared<const UserFolder>(std::move(*folder));
    guarded.journal = journalAt;
    std::lock_guard g(lock_);
    byUser_.insert_or_assign(user, std::move(guarded));
    return true;
}

bool SettingsGuard::guards(std::uint32_t user) const {
    std::lock_guard g(lock_);
    return byUser_.contains(user);
}

bool SettingsGuard::guardsAt(std::uint32_t user, const std::string& folder, const std::optional<std::string>& journal) const {
    std::lock_guard g(lock_);
    auto it = byUser_.find(user);
    return it != byUser_.end() && it->second.folder->path() == folder &&
           it->second.journal == journalPath(folder, journal);
}

std::vector<std::string> SettingsGuard::folders() const {
    std::lock_guard g(lock_);
    std::vector<std::string> out;
    // A journal beside the settings gives the same folder twice; it is listed once.
    auto add = [&](std::string folder) {
        if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
    };
    for (const auto& [_, guarded] : byUser_) {
        add(guarded.folder->path());
        add(folderOf(guarded.journal));
    }
    return out;
}

std::optional<bool> SettingsGuard::enabled(std::uint32_t user) const {
    std::lock_guard g(lock_);
    auto it = byUser_.find(user);
    if (it == byUser_.end() || !it->second.protection.accepted) return std::nullopt;
    return ESProtectionSettings(it->second.protection.accepted).enabled;
}

bool SettingsGuard::matches(std::uint32_t user, const std::optional<std::string>& protection,
                            const std::optional<std::string>& zones) const {
    std::lock_guard g(lock_);
    auto it = byUser_.find(user);
    if (it == byUser_.end()) return true;
    auto agrees = [](const std::optional<std::string>& sent, const std::optional<std::string>& accepted) {
        // The left side is already a digest and the right side is contents, so only the right side
        // is hashed.
        return !sent || !accepted || *sent == ESSettingsDigest::of(accepted);
    };
    return agrees(protection, it->second.protection.accepted) && agrees(zones, it->second.zones.accepted);
}

std::optional<std::string> SettingsGuard::accepted(std::uint32_t user, std::string_view file) const {
    std::lock_guard g(lock_);
    auto it = byUser_.find(user);
    if (it == byUser_.end()) return std::nullopt;
    return it->second.of(file).accepted;
}

bool SettingsGuard::noteProblem(std::uint32_t user, const std::string& problem) {
    std::lock_guard g(lock_);
    // Clearing answers true only if a problem was noted, so a recovery can also be told once.
    if (problem.empty()) return problems_.erase(user) > 0;
    auto [it, inserted] = problems_.try_emplace(user, problem);
    if (inserted) return true;
    if (it->second == problem) return false;
    it->second = problem;
    return true;
}

std::optional<std::string> SettingsGuard::nameIn(const Guarded& guarded, std::string_view path) {
    // The journal is compared by full path and comes first, since it may lie outside the settings
    // folder. The other names count only directly in that folder: with "/h/s" guarded,
    // "/h/s/x/protection.json" is not a match.
    if (path == guarded.journal) return std::string(journalFile);
    if (folderOf(std::string(path)) != guarded.folder->path()) return std::nullopt;
    const std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (name != protectionFile && name != zonesFile) return std::nullopt;
    return std::string(name);
}

bool SettingsGuard::owns(std::string_view path) const {
    std::lock_guard g(lock_);
    for (const auto& [_, guarded] : byUser_)
        if (auto name = nameIn(guarded, path); name && *name != journalFile) return true;
    return false;
}

bool SettingsGuard::judges(const Change& change) const {
    std::lock_guard g(lock_);
    for (const auto& [_, guarded] : byUser_)
        for (const auto* path : {&change.path, change.destination ? &*change.destination : nullptr}) {
            if (!path) continue;
            auto name = nameIn(guarded, *path);
            // Appending to the journal is ordinary, so a plain write to it does not count here;
            // any other kind of change does.
            if (name && (*name != journalFile || change.kind != ESFileEvent::Kind::write)) return true;
        }
    return false;
}

std::vector<SettingsGuard::Outcome> SettingsGuard::handle(const Change& change, const std::function<bool()>& isTool) {
    struct Touched {
        std::uint32_t user;
        Guarded guarded;  // a copy: files are read and written outside the lock
        std::vector<std::string> names;
    };
    std::vector<Touched> touched;
    {
        std::lock_guard g(lock_);
        for (const auto& [user, guarded] : byUser_) {
            Touched t{user, guarded, {}};
            auto consider = [&](const std::string& path) {
                auto name = nameIn(guarded, path);
                // A rename from one settings file onto the other touches both names, and each is
                // handled in turn. A name met twice is kept once.
                if (name && std::find(t.names.begin(), t.names.end(), *name) == t.names.end())
                    t.names.push_back(std::move(*name));
            };
            consider(change.path);
            if (change.destination) consider(*change.destination);
            if (!t.names.empty()) touched.push_back(std::move(t));
        }
    }

    std::vector<Outcome> outcomes;
    if (touched.empty()) return outcomes;
    // Asked once for the whole change and with the lock released, so the callback may take its
    // time or call back into this object.
    const bool byTool = isTool();
    for (const auto& t : touched) {
        const UserFolder& folder = *t.guarded.folder;
        for (const auto& name : t.names) {
            if (name == journalFile) {
                const std::string& file = t.guarded.journal;
                // Writes are the daemon's appends; a removal, a rename or a file moved in
                // replaces the journal.
                if (byTool && change.kind != ESFileEvent::Kind::write) outcomes.push_back({Outcome::What::journal, t.user, file, {}});
                continue;
            }
            const std::string file = folder.path() + "/" + name;
            const File& state = t.guarded.of(name);
            std::string reason;
            // Under the lock again: the same user's folder, not re-attached meanwhile.
            auto update = [&](const std::function<void(File&)>& change) {
                std::lock_guard g(lock_);
                auto it = byUser_.find(t.user);
                // A different folder pointer means the user was attached elsewhere in the
                // meantime; the result then belongs to the old folder and must not alter the new
                // entry.
                if (it == byUser_.end() || it->second.folder != t.guarded.folder) return false;
                change(it->second.of(name));
                return true;
            };
            if (byTool) {
                // The accepted contents came from this very change when the file they were
                // read from is still the one there.
                const bool tainted = state.readFrom && folder.identity(name) == state.readFrom;
                // Say A is accepted, another process writes B, and a tool writes C before B is
                // read. C is then accepted with A as previous. When the tool's change arrives, the
                // file on disk still has the identity C was read from, so A is put back, not C.
                // With nothing to put back, the file is removed.
                const auto& put = tainted ? state.previous : state.accepted;
                const bool done = put ? folder.replace(name, *put, 0600, &reason) : folder.remove(name, &reason);
                // The state is rolled back even if the disk could not be, so the tool's contents
                // do not stay accepted after a failure. Clearing the identity keeps a later tool
                // change from rolling back a second time.
                update([&](File& f) {
                    if (tainted) f.accepted = state.previous;
                    f.readFrom.reset();
                });
                const auto what = !done ? Outcome::What::failed : put ? Outcome::What::restored : Outcome::What::removed;
                outcomes.push_back({what, t.user, file, reason});
                continue;
            }
            std::optional<SafeFile::Identity> identity;
            auto fresh = readAccepted(folder, name, &reason, &identity);
            // The unreadable file is left on disk as it is; only memory keeps the earlier
            // contents.
            if (!fresh) {
                outcomes.push_back({Outcome::What::kept, t.user, file, reason});
                continue;
            }
            // Rewriting the same bytes only refreshes the identity. Shifting here as well would
            // overwrite the previous contents with the current ones and lose what a tainted change
            // falls back to.
            const bool changed = fresh != state.accepted;
            const bool current = update([&](File& f) {
                if (changed) {
                    f.previous = std::move(f.accepted);
                    f.accepted = *fresh;
                }
                f.readFrom = identity;
            });
            if (changed && current) outcomes.push_back({Outcome::What::accepted, t.user, file, {}});
        }
    }
    return outcomes;
}

}  // namespace quorrin
