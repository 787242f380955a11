#pragma once
// The Protection settings files of each protected user ("protection.json" and
// "sensitive-zones.json" in the user's settings folder) as the extension last accepted
// them. A change to either by a process of an AI tool's run is undone: the accepted file is
// put back (or a file that had none is removed), as the user and without following any
// link. A change by any other process is accepted when the new file reads and parses; an
// absent, unreadable or malformed file leaves the accepted contents in force, so it never
// lowers Protection. Rules from the daemon are installed only when they were built from
// the accepted contents (ESSettingsDigest). The journal (in the data folder, or beside the
// settings where a layout keeps them together) is the daemon's to rewrite: its removal or
// replacement by a tool is only reported.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/EndpointSecurity/ESFileEvent.hpp"
#include "platform/core/UserFolder.hpp"

namespace quorrin {

class SettingsGuard {
public:
    static constexpr std::string_view protectionFile = "protection.json";
    static constexpr std::string_view zonesFile = "sensitive-zones.json";
    static constexpr std::string_view journalFile = "events.jsonl";

    // Starts guarding the folder of `policyFile` for `user`, the files as they are now
    // becoming the accepted ones, and the journal `journal` (without it, the journal beside
    // `policyFile`). A user already guarded in that folder keeps what was accepted (answers
    // true; only a journal that moved is followed). False, with the reason, when the folder
    // is reached through a link or is not the user's: what was guarded before stays so.
    bool attach(std::uint32_t user, const std::string& policyFile, const std::optional<std::string>& journal = std::nullopt,
                std::string* reason = nullptr);
    bool guards(std::uint32_t user) const;
    // Whether the user is guarded in `folder` with that journal (nothing: beside the settings).
    bool guardsAt(std::uint32_t user, const std::string& folder,
                  const std::optional<std::string>& journal = std::nullopt) const;
    // Every guarded folder: the settings folders and the journals' (to be selected on the
    // file-event client).
    std::vector<std::string> folders() const;

    // Whether the accepted settings turn Protection on; nothing for a user not guarded or
    // without accepted settings.
    std::optional<bool> enabled(std::uint32_t user) const;
    // Whether rules built from contents with these digests may be installed for the user:
    // each digest given must be that of the accepted contents. A user not guarded, a digest
    // not given, or a file of which nothing was ever accepted sets no condition.
    bool matches(std::uint32_t user, const std::optional<std::string>& protection,
                 const std::optional<std::string>& zones) const;

    struct Change {
        ESFileEvent::Kind kind = ESFileEvent::Kind::write;
        std::string path;
        std::optional<std::string> destination;
    };
    struct Outcome {
        enum class What {
            restored,  // a tool's change undone: the accepted file is back
            removed,   // a tool made a file where none was accepted: removed
            failed,    // a tool's change could not be undone
            journal,   // a tool removed or replaced the journal
            accepted,  // new contents from another process are in force
            kept,      // another process left a file that does not read: the accepted contents stay
        };
        What what;
        std::uint32_t user = 0;
        std::string file;    // the guarded file's path
        std::string reason;  // failed, kept
    };
    // What a change in a guarded folder means, with the files put back already. `byTool`:
    // the acting process belongs to an AI tool's run.
    // Whether the change is the tool's is asked only when it touches a guarded file.
    std::vector<Outcome> handle(const Change& change, const std::function<bool()>& byTool);
    // Whether what `change` means depends on whose it is (handle asks then): it touches a
    // guarded settings file, or removes, moves or replaces a guarded journal.
    bool judges(const Change& change) const;
    // Whether `path` is one of the two settings files of a guarded user: a change to it is
    // this guard's to put back, and nobody else's (two undoers would race for its name).
    bool owns(std::string_view path) const;

    // Whether this problem of attaching the user's folder differs from the last one noted
    // (so that it is logged once); an empty problem clears it.
    bool noteProblem(std::uint32_t user, const std::string& problem);

    // The accepted contents of one of the two files (tests and diagnostics).
    std::optional<std::string> accepted(std::uint32_t user, std::string_view file) const;

private:
    struct File {
        std::optional<std::string> accepted;
        // What was accepted before, and the file the accepted contents were read from when
        // another process's change put them there: a tool's change that lands between that
        // change and its reading is found by the file still standing there, and the
        // contents accepted before stand instead.
        std::optional<std::string> previous;
        std::optional<SafeFile::Identity> readFrom;
    };
    struct Guarded {
        std::shared_ptr<const UserFolder> folder;
        std::string journal;  // the journal's path
        File protection;
        File zones;
        File& of(std::string_view name) { return name == protectionFile ? protection : zones; }
        const File& of(std::string_view name) const { return name == protectionFile ? protection : zones; }
    };
    // Contents that the programs would read as settings: an object for the Protection
    // settings, an array of zones with their four texts for the zones.
    static bool readable(std::string_view file, const std::string& bytes);
    // The guarded file `path` is for that user (its name, or the journal's), or nothing.
    static std::optional<std::string> nameIn(const Guarded& guarded, std::string_view path);
    static std::optional<std::string> readAccepted(const UserFolder& folder, std::string_view file,
                                                   std::string* reason = nullptr,
                                                   std::optional<SafeFile::Identity>* identity = nullptr);

    mutable std::mutex lock_;
    std::map<std::uint32_t, Guarded> byUser_;
    std::map<std::uint32_t, std::string> problems_;
};

}  // namespace quorrin
