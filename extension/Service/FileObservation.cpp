// File events of the watched folders, and the per-user watched folders that select them.
#include <set>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "extension/Kernel/Utf8.hpp"

namespace quorrin {
namespace {

std::string pathOf(const es::File& f) { return es::utf8Repaired(f.path); }
std::string joinedOf(const es::NewPath& p) {
    es::NewPath repaired{es::File{es::utf8Repaired(p.directory.path), p.directory.owner}, es::utf8Repaired(p.name)};
    return repaired.joined();
}
std::optional<std::uint32_t> ownerOf(const es::File& f) {
    if (!f.owner) return std::nullopt;
    return static_cast<std::uint32_t>(*f.owner);
}

struct Observed {
    ESFileEvent::Kind kind;
    std::string path;
    std::optional<std::string> destination;
    std::optional<std::uint32_t> owner;
    std::optional<std::uint32_t> destinationOwner;
};

std::optional<Observed> observe(const es::Message& m) {
    using K = ESFileEvent::Kind;
    const es::Event& e = m.event;
    switch (m.type) {
        case es::EventType::notifyClose:
            if (!e.modified || !e.file) return std::nullopt;
            return Observed{K::write, pathOf(*e.file), std::nullopt, ownerOf(*e.file), std::nullopt};
        case es::EventType::notifyCreate:
            if (e.file) return Observed{K::create, pathOf(*e.file), std::nullopt, ownerOf(*e.file), std::nullopt};
            if (e.newPath) return Observed{K::create, joinedOf(*e.newPath), std::nullopt, std::nullopt, std::nullopt};
            return std::nullopt;
        case es::EventType::notifyRename:
            if (!e.file) return std::nullopt;
            if (e.other)
                return Observed{K::rename, pathOf(*e.file), pathOf(*e.other), ownerOf(*e.file), ownerOf(*e.other)};
            if (e.newPath)
                return Observed{K::rename, pathOf(*e.file), joinedOf(*e.newPath), ownerOf(*e.file), std::nullopt};
            return std::nullopt;
        case es::EventType::notifyUnlink:
            if (!e.file) return std::nullopt;
            return Observed{K::unlink, pathOf(*e.file), std::nullopt, ownerOf(*e.file), std::nullopt};
        case es::EventType::notifyLink:
            // A new name for a file: a creation whose destination is that name.
            if (!e.file || !e.newPath) return std::nullopt;
            return Observed{K::create, pathOf(*e.file), joinedOf(*e.newPath), ownerOf(*e.file), std::nullopt};
        case es::EventType::notifyClone:
            if (!e.newPath) return std::nullopt;
            return Observed{K::create, joinedOf(*e.newPath), std::nullopt, std::nullopt, std::nullopt};
        case es::EventType::notifyCopyfile:
            if (e.other) return Observed{K::create, pathOf(*e.other), std::nullopt, ownerOf(*e.other), std::nullopt};
            if (e.newPath) return Observed{K::create, joinedOf(*e.newPath), std::nullopt, std::nullopt, std::nullopt};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

void handleFileEvent(Extension& ext, es::Client&, const es::Message& message) {
    const double time = ext.wallNow();
    auto seen = observe(message);
    if (!seen) return;
    const auto& token = message.process.token;
    // This program's own change: stored as such, and never taken for the user's.
    const bool own = ext.selfToken && token.pid == ext.selfToken->pid;
    if (!own) settingsChanged(ext, message, SettingsGuard::Change{seen->kind, seen->path, seen->destination});
    if (!ext.store.isWatched(seen->path) && !(seen->destination && ext.store.isWatched(*seen->destination))) return;
    if (own) {
        ext.store.add(time, seen->kind, std::move(seen->path), std::move(seen->destination), message.process,
                      std::nullopt, seen->owner, seen->destinationOwner, std::nullopt, true);
        return;
    }
    // A process's last writes may be read after its exit: it keeps its tool a short while.
    const ESProcessKey key{token.pid, token.pidVersion};
    auto tool = ext.tools.toolAt(key, monoSeconds(ext.monoNow()));
    // Not tracked as a run's: found as the accesses' judge finds it (its run's group, its
    // ancestors in /proc), however late its start was read. A change of a run's process is
    // that run's, never a plain program's that stayed.
    if (!tool && token.pid > 0) tool = lineageOfChange(ext, message).tool;
    ext.store.add(time, seen->kind, std::move(seen->path), std::move(seen->destination), message.process,
                  std::move(tool), seen->owner, seen->destinationOwner, std::nullopt);
}

void selectWatchedLocked(Extension& ext) {
    std::set<std::string> all;
    for (const auto& [_, list] : ext.watchedByUser) all.insert(list.begin(), list.end());
    // The ring keeps the events of the users' folders only; the settings folders are
    // selected for the settings guard.
    ext.store.setWatched(std::vector<std::string>(all.begin(), all.end()));
    for (auto& folder : ext.settingsGuard.folders()) all.insert(std::move(folder));
    // Without inverted muting a muted path would be left out instead of selected: the
    // ring's own folder test is then the only filter. Only the difference is sent, as one
    // change.
    if (!ext.sharedClient || !ext.fileClientInverted) return;
    std::vector<std::string> add, remove;
    for (const auto& p : all)
        if (!ext.watchedSelected.contains(p)) add.push_back(p);
    for (const auto& p : ext.watchedSelected)
        if (!all.contains(p)) remove.push_back(p);
    if (add.empty() && remove.empty()) return;
    const auto failed = ext.sharedClient->changePaths(add, remove, es::MutePathType::targetPrefix);
    for (const auto& p : remove) ext.watchedSelected.erase(p);
    ext.watchedSelected.insert(add.begin(), add.end());
    for (const auto& p : failed) {
        ext.watchedSelected.erase(p);
        extensionLog().error("dossier surveillé non sélectionné : {}", {priv(p)});
    }
}

void watch(Extension& ext, const std::vector<std::string>& folders, std::uint32_t user) {
    std::size_t unionSize = 0;
    {
        std::lock_guard g(ext.watchedLock);
        if (folders.empty()) {
            ext.watchedByUser.erase(user);
        } else {
            ext.watchedByUser[user] = folders;
        }
        selectWatchedLocked(ext);
        unionSize = ext.store.watched().size();
    }
    extensionLog().notice({{"event", "folders-watched"},
                           {"folders", std::to_string(unionSize)},
                           {"user", std::to_string(user)},
                           {"user_folders", std::to_string(folders.size())}},
                          "dossiers surveillés : {} (utilisateur {} : {})",
                          {pub(unionSize), pub(user), pub(folders.size())});
}

}  // namespace quorrin
