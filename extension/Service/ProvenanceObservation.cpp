// What the AI tools' runs write: heard while a run exists, on the filesystems of the
// protected users' folders and of the shared temporary folders, each file a process of a run
// wrote marked with that run's tool. A program started later from such a file, or an
// interpreter handed one, starts that tool's run (ESToolRules, through ProgramFiles).
#include <pwd.h>

#include <set>

#include "extension/Service/Extension.hpp"
#include "extension/Service/ExtensionLog.hpp"
#include "platform/es/linux/ProvenanceWatch.hpp"

namespace quorrin {
namespace {

// Where a run may leave a program for later besides its user's folders.
constexpr std::array<const char*, 3> sharedFolders{"/tmp", "/var/tmp", "/dev/shm"};

std::optional<std::string> homeOf(std::uint32_t user) {
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(user, &pw, buffer.data(), buffer.size(), &found) != 0 || !found || !pw.pw_dir) return std::nullopt;
    return std::string(pw.pw_dir);
}

}  // namespace

void startWriteWatch(Extension& ext) {
    if (!ext.env.provenance || !ext.env.markWrites) return;
    // The tool of a writer: its run's group, or the tracker's (an ended writer is still known
    // a short while; its event names it by its id alone). Never waits.
    auto watch = std::make_unique<es::kernel::ProvenanceWatch>(ext.env.provenance, [raw = &ext](pid_t pid) {
        if (auto member = raw->runGroups.runOf(pid)) return std::optional<std::string>(member->tool);
        return raw->tools.toolOfId(pid, monoSeconds(raw->monoNow()));
    });
    std::string why;
    if (!watch->start(why)) {
        extensionLog().error("écritures des outils IA non suivies ({}) : un fichier qu'un outil écrit ne sera pas "
                             "reconnu comme le sien",
                             {pub(why)});
        return;
    }
    ext.writes = std::move(watch);
}

void watchWrites(Extension& ext, bool runs) {
    if (!ext.writes) return;
    auto client = ext.sharedAuthClient;
    const auto quiet = [&] { return client && client->quietState() == es::QuietState::quiet; };
    const bool was = ext.writes->watching();
    if (runs || !quiet()) {
        std::vector<std::string> folders;
        std::set<std::string> seen;
        for (std::uint32_t user : ext.protection.users())
            if (auto home = homeOf(user); home && seen.insert(*home).second) folders.push_back(*home);
        // The tests' users, whose rules may not be in yet when their tool starts.
        if (ext.env.testUsers)
            for (uid_t user : *ext.env.testUsers)
                if (auto home = homeOf(user); home && seen.insert(*home).second) folders.push_back(*home);
        for (const char* shared : sharedFolders) folders.emplace_back(shared);
        ext.writes->watch(folders);
    } else {
        ext.writes->pause();
        // An execution that lifted the quiet meanwhile watched them again (resumeWrites):
        // so does this, unless the quiet still holds.
        if (!quiet()) ext.writes->resume();
    }
    const bool is = ext.writes->watching();
    if (was != is)
        extensionLog().notice(is ? "écritures des outils IA suivies ({} fichier(s) marqué(s) jusqu'ici, {} non "
                                   "marqué(s))"
                                 : "écritures plus suivies : aucun outil IA en cours ({} fichier(s) marqué(s) "
                                   "jusqu'ici, {} non marqué(s))",
                              {pub(static_cast<long>(ext.writes->marked())), pub(static_cast<long>(ext.writes->failed()))});
}

void resumeWrites(Extension& ext) {
    if (ext.writes) ext.writes->resume();
}

void flushWrites(Extension& ext) {
    if (ext.writes) ext.writes->flush();
}

}  // namespace quorrin
