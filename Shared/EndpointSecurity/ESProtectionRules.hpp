#pragma once
// The Protection rules of one user as the extension applies them: protected folders
// (zones), guarded folders in which no AI tool may write, the exact folders above them
// that an AI tool may not change, trusted programs, time-limited exceptions of AI tools,
// Ask mode, how long the rules hold, the settings file they were made from and the journal
// that goes with it (where it is kept apart from the settings).
//
// Path comparisons are case-sensitive and treat canonically equivalent texts (precomposed
// and decomposed accented letters) as equal; symbolic links are not resolved here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/EndpointSecurity/ESProcessFacts.hpp"
#include "Shared/EndpointSecurity/ESProtectionVerdict.hpp"
#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin {

class ESProtectionRules {
public:
    // A permission of one AI tool for one folder and everything below it.
    struct Exception {
        std::string tool;
        std::string path;
        double until = 0;  // holds while now < until
        // What it lets through: reads; reads and writes; everything (see coverageOf).
        ESGrantScope scope = ESGrantScope::all;
        bool operator==(const Exception&) const = default;
    };

    // The normalising initialiser: drops relative and too-broad zones and guarded folders,
    // relative ancestors, exceptions, policy file and journal file; adds to `ancestors`
    // every folder above a kept zone or guarded folder (below "/") that is not listed yet.
    // Without a journal file the journal is the one beside the policy file.
    ESProtectionRules(std::vector<std::string> paths, std::vector<std::string> trusted,
                      std::vector<Exception> exceptions, double until, bool ask, std::vector<std::string> guarded,
                      std::vector<std::string> ancestors, std::optional<std::string> policyFile,
                      std::optional<std::string> journalFile = std::nullopt);

    // The same as `off`.
    ESProtectionRules() : ESProtectionRules(OffTag{}) {}

    // The wire initialiser: rules from their dictionary, valid until now + validFor
    // (validFor limited to 0…600 s). Never fails: malformed entries are dropped.
    static ESProtectionRules fromWire(const PlistValue& dictionary, double validFor, double now);
    static ESProtectionRules fromWire(const PlistValue& dictionary, double validFor);

    // The rules that protect nothing and are always expired.
    static const ESProtectionRules& off();
    // Trusted ahead of every user list.
    static const std::vector<std::string>& defaultTrusted();

    const std::vector<std::string>& paths() const { return paths_; }
    const std::vector<std::string>& trusted() const { return trusted_; }
    const std::vector<Exception>& exceptions() const { return exceptions_; }
    double until() const { return until_; }
    bool ask() const { return ask_; }
    const std::vector<std::string>& guarded() const { return guarded_; }
    const std::vector<std::string>& ancestors() const { return ancestors_; }
    const std::optional<std::string>& policyFile() const { return policyFile_; }
    const std::optional<std::string>& journalFile() const { return journalFile_; }

    // /, /Users, /Volumes, anything under System, usr, bin, sbin, dev, and /private/<x>.
    static bool isTooBroad(std::string_view path);
    // path equals folder or lies below it ("/"-boundary; a folder ending with "/" is taken as is).
    static bool isInside(std::string_view path, std::string_view folder);
    // The folders strictly between `below` and `of`, nearest first.
    static std::vector<std::string> ancestors(std::string_view of, std::string_view below);

    // The longest zone (resp. guarded folder) that contains the path; first listed on a tie.
    std::optional<std::string> zone(std::string_view of) const;
    std::optional<std::string> guardedZone(std::string_view of) const;
    // Folders to select for authorisation: the zones, then guarded folders not among them.
    std::vector<std::string> filtered() const;
    // Whether an access to path (and destination) concerns these rules at all.
    bool concerns(std::string_view path, std::optional<std::string_view> destination) const;
    // A platform binary listed by name, or a sealed executable (root's, unchangeable by
    // others, the very file at its path) listed by path.
    bool isTrusted(const ESProcessFacts& facts) const;
    // Whether one of the arguments (program name first, not looked at) names the file at
    // `path`, by its name, with or without folders or an option's prefix.
    static bool namedIn(const std::vector<std::string>& arguments, std::string_view path);
    // Whether a trusted program of a tool's run may read the protected file at `path` (`file`:
    // the file opened, when known): only in the folder it exists to read (the ssh programs:
    // a ".ssh" folder), never a file its arguments reach by any name (compared by device and
    // inode) or name by its own, and nothing once they hand it a file to read instructions
    // from (a configuration of the run's may include any file) or cannot be told.
    static bool readsForARun(const ESProcessFacts& facts, std::string_view path, std::optional<ESFileID> file);
    // Whether the trust of a program with these facts hangs on which file it opens: an
    // access whose file is not known yet is not judged for it.
    static bool trustHangsOnTheFile(const ESProcessFacts& facts);

    // The verdict for one access. `facts` is called at most once, and only when the access
    // touches a zone or, for a write, a guarded folder or a protected parent; it may return
    // the facts by value or by const reference. `file` is the file opened, where known;
    // `operation`, what a write does (a removal or a rename is covered only by a permission
    // that covers everything); none: a plain write.
    template <typename FactsSource>
    ESProtectionVerdict decide(std::string_view path, std::optional<std::string_view> destination, bool writes,
                               std::optional<ESFileID> file, double now, FactsSource&& facts,
                               std::optional<ESOperation> operation = std::nullopt) const {
        Located where;
        if (auto early = locate(path, destination, writes, now, where)) return *early;
        return judge(where, facts(), now, path, writes, file, operation);
    }
    template <typename FactsSource>
    ESProtectionVerdict decide(std::string_view path, std::optional<std::string_view> destination, bool writes,
                               double now, FactsSource&& facts) const {
        return decide(path, destination, writes, std::nullopt, now, std::forward<FactsSource>(facts));
    }

    // The zone to name in a question about this access, or nothing.
    std::optional<std::string> askableZone(std::string_view path, std::optional<std::string_view> destination,
                                           bool writes = true) const;
    // Whether mounting at `mountPoint` would hide or cover a guarded folder.
    bool hidesSettings(std::string_view mountPoint) const;
    // The same rules valid until `until`.
    ESProtectionRules valid(double until) const;
    // The wire form (no "until": the validity travels beside it).
    PlistValue::Dictionary dictionary() const;

    bool operator==(const ESProtectionRules& other) const;

private:
    struct OffTag {};
    explicit ESProtectionRules(OffTag);

    struct Located {
        int zones[2] = {-1, -1};
        int zoneCount = 0;
        bool guardedHit = false;
    };
    // Steps before the process is looked at: an early verdict, or what the access touches.
    std::optional<ESProtectionVerdict> locate(std::string_view path, std::optional<std::string_view> destination,
                                              bool writes, double now, Located& where) const;
    ESProtectionVerdict judge(const Located& where, const ESProcessFacts& facts, double now, std::string_view path,
                              bool writes, std::optional<ESFileID> file, std::optional<ESOperation> operation) const;
    void compose();
    static int longestContaining(std::string_view composedPath, const std::vector<std::string>& composedFolders);
    bool isAncestor(std::string_view composedPath) const;

    std::vector<std::string> paths_;
    std::vector<std::string> trusted_;
    std::vector<Exception> exceptions_;
    double until_ = 0;
    bool ask_ = false;
    std::vector<std::string> guarded_;
    std::vector<std::string> ancestors_;
    std::optional<std::string> policyFile_;
    std::optional<std::string> journalFile_;

    // Composed (NFC) forms of the lists above, same order, for the path tests.
    std::vector<std::string> pathsC_, trustedC_, guardedC_, ancestorsC_, exceptionPathsC_;
};

}  // namespace quorrin
