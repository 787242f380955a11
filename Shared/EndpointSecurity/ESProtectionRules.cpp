/*
 * Holds one user's protection rules and judges accesses against them. The constructor filters the
 * lists, adds the folders above each zone, then composes every text once, so that paths are
 * compared in a single Unicode form. An access passes in two steps: locate() finds expiry and the
 * zones touched, without knowing the process, and judge() then weighs the tool, guarded folders,
 * trust and exceptions, in that order. askableZone() tells whether a refusal can become a
 * question. fromWire() and dictionary() carry the rules between programs, and no method changes a
 * rule set once it is built.
 */
#include "Shared/EndpointSecurity/ESProtectionRules.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "Shared/EndpointSecurity/ESPath.hpp"
#include "Shared/EndpointSecurity/ESTime.hpp"
#include "Shared/EndpointSecurity/ESUnicode.hpp"
#include "Shared/EndpointSecurity/ESWire.hpp"

namespace quorrin {

// ---------------------------------------------------------------------------------------
// Verdicts

namespace {

// `own` has no row: rawValue() gives "" for it and protectionVerdictFrom() never returns it.
constexpr std::array<std::pair<ESProtectionVerdict, const char*>, 6> kVerdicts{{
    {ESProtectionVerdict::refused, "refused"},
    {ESProtectionVerdict::expired, "expired"},
    {ESProtectionVerdict::outside, "outside"},
    {ESProtectionVerdict::noTool, "noTool"},
    {ESProtectionVerdict::trusted, "trusted"},
    {ESProtectionVerdict::exception, "exception"},
}};

// Both texts already composed.
bool insideComposed(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    if (!folder.empty() && folder.back() == '/') return path.starts_with(folder);
    // The next character must be a slash, so "/u/docs-old" is not inside "/u/docs".
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

bool absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Order and length are kept: callers find a match by its index here and use that index in the list
// the texts came from.
std::vector<std::string> composedAll(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(esunicode::composed(t));
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

const char* rawValue(ESProtectionVerdict verdict) {
    for (const auto& [v, raw] : kVerdicts)
        if (v == verdict) return raw;
    return "";
}

std::optional<ESProtectionVerdict> protectionVerdictFrom(std::string_view raw) {
    for (const auto& [v, text] : kVerdicts)
        if (raw == text) return v;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Construction

ESProtectionRules::ESProtectionRules(std::vector<std::string> paths, std::vector<std::string> trusted,
                                     std::vector<Exception> exceptions, double until, bool ask,
                                     std::vector<std::string> guarded, std::vector<std::string> ancestors,
                                     std::optional<std::string> policyFile, std::optional<std::string> journalFile)
    : trusted_(std::move(trusted)), until_(until), ask_(ask) {
    // A zone or guarded folder that is relative or too broad is dropped silently, so a caller
    // cannot assume that each path it gave is in force.
    auto keepFolder = [](const std::string& p) { return absolute(p) && !isTooBroad(p); };
    for (auto& p : paths)
        if (keepFolder(p)) paths_.push_back(std::move(p));
    for (auto& g : guarded)
        if (keepFolder(g)) guarded_.push_back(std::move(g));
    for (auto& a : ancestors)
        if (absolute(a)) ancestors_.push_back(std::move(a));
    // Every folder above a zone or a guarded folder is protected against being changed
    // (renamed, removed, replaced) by an AI tool, wherever the zone lies: moving a parent
    // away would carry the zone's files out of reach of the rules.
    // A set of those listed keeps this linear in the number of folders.
    std::unordered_set<std::string> listed(ancestors_.begin(), ancestors_.end());
    // A zone "/Users/x/Docs" adds "/Users/x" and "/Users". `listed` starts with the ancestors
    // given by the caller, so rules rebuilt from their own lists, as valid() does, gain no
    // duplicates.
    for (const auto* list : {&paths_, &guarded_}) {
        for (const auto& folder : *list) {
            for (auto& parent : ESProtectionRules::ancestors(folder, "/")) {
                if (listed.insert(parent).second) ancestors_.push_back(std::move(parent));
            }
        }
    }
    if (policyFile && absolute(*policyFile)) policyFile_ = std::move(policyFile);
    if (journalFile && absolute(*journalFile)) journalFile_ = std::move(journalFile);
    for (auto& e : exceptions)
        if (absolute(e.path)) exceptions_.push_back(std::move(e));
    // Must stay last: it copies the lists as they stand, and a list changed afterwards would no
    // longer match its composed copy by index.
    compose();
}

// Rules that ended in the distant past: locate() answers `expired` before it looks at any path,
// and the lists stay empty.
ESProtectionRules::ESProtectionRules(OffTag) : until_(ESTime::distantPast), ask_(false) {}

// Each composed list runs parallel to its source: pathsC_[i] is the composed paths_[i], and
// exceptionPathsC_[i] belongs to exceptions_[i]. Matching is done on the composed lists, while
// zone(), guardedZone() and askableZone() answer with the original text.
void ESProtectionRules::compose() {
    pathsC_ = composedAll(paths_);
    trustedC_ = composedAll(trusted_);
    guardedC_ = composedAll(guarded_);
    ancestorsC_ = composedAll(ancestors_);
    exceptionPathsC_.clear();
    exceptionPathsC_.reserve(exceptions_.size());
    for (const auto& e : exceptions_) exceptionPathsC_.push_back(esunicode::composed(e.path));
}

const ESProtectionRules& ESProtectionRules::off() {
    static const ESProtectionRules rules{OffTag{}};
    return rules;
}

const std::vector<std::string>& ESProtectionRules::defaultTrusted() {
    // Bare names, so isTrusted() accepts them only for system programs. ownFolderOf() reads this
    // list too: a name added here can read protected files for a tool's run only under a ".ssh"
    // folder. The constructor does not add these names to `trusted_`.
    static const std::vector<std::string> names{"ssh", "ssh-agent", "ssh-add", "ssh-keygen"};
    return names;
}

ESProtectionRules ESProtectionRules::fromWire(const PlistValue& d, double validFor, double now) {
    std::vector<Exception> exceptions;
    if (auto* list = d.arrayFor("exceptions")) {
        bool allDictionaries = std::all_of(list->begin(), list->end(), [](const PlistValue& e) { return e.isDictionary(); });
        // One entry that is not a dictionary discards the whole list, so damaged data grants no
        // exception at all.
        if (allDictionaries) {
            for (const auto& e : *list) {
                auto tool = e.stringFor("tool");
                auto path = e.stringFor("path");
                auto until = eswire::realFor(e, "until");
                // Anything but a plain false is read-only, and an unknown scope reads: a
                // damaged value grants less.
                bool readOnly = false;
                if (auto* r = e.find("readOnly")) readOnly = r->boolean().value_or(true);
                std::optional<std::string_view> scope;
                const PlistValue* s = e.find("scope");
                if (s && s->string()) scope = *s->string();
                // The last argument tells a scope that was present but not text from one that was
                // absent, since `scope` is empty in both cases.
                const ESGrantScope granted = keptScopeOf(readOnly, scope, s && !s->string());
                // An entry without tool, path or end time is skipped alone; the other entries
                // still count.
                if (tool && path && until)
                    exceptions.push_back(Exception{std::move(*tool), std::move(*path), *until, granted});
            }
        }
    }
    // A list that is missing or cannot be read counts as empty.
    auto strings = [&](const char* key) { return eswire::stringsFor(d, key).value_or(std::vector<std::string>{}); };
    // A validity that is not a number counts as none: the rules are expired at once.
    double lease = std::isnan(validFor) ? 0 : std::clamp(validFor, 0.0, 600.0);
    bool ask = false;
    // Accepts a boolean or a number, where anything but 0 means yes. Any other type leaves `ask`
    // false, so refusals stay refusals.
    if (auto* a = d.find("ask")) {
        if (auto b = a->boolean()) ask = *b;
        else if (auto n = a->number()) ask = *n != 0;
    }
    return ESProtectionRules(strings("paths"), strings("trusted"), std::move(exceptions), now + lease, ask,
                             strings("guarded"), strings("ancestors"), d.stringFor("policyFile"),
                             d.stringFor("journalFile"));
}

ESProtectionRules ESProtectionRules::fromWire(const PlistValue& dictionary, double validFor) {
    return fromWire(dictionary, validFor, ESTime::now());
}

ESProtectionRules ESProtectionRules::valid(double until) const {
    // Goes through the full constructor, which filters and composes again; this object keeps its
    // own end time.
    return ESProtectionRules(paths_, trusted_, exceptions_, until, ask_, guarded_, ancestors_, policyFile_,
                             journalFile_);
}

PlistValue::Dictionary ESProtectionRules::dictionary() const {
    // The end time is not written: the reader sets its own through `validFor`. The ancestors
    // include those the constructor added, and it recognises them when they are read back.
    PlistValue::Dictionary d;
    d["paths"] = PlistValue(eswire::array(paths_));
    d["trusted"] = PlistValue(eswire::array(trusted_));
    d["ask"] = PlistValue(ask_);
    d["guarded"] = PlistValue(eswire::array(guarded_));
    d["ancestors"] = PlistValue(eswire::array(ancestors_));
    PlistValue::Array exceptions;
    exceptions.reserve(exceptions_.size());
    for (const auto& e : exceptions_) {
        PlistValue::Dictionary entry{
            {"tool", PlistValue(e.tool)}, {"path", PlistValue(e.path)}, {"until", PlistValue(e.until)}};
        if (keptReadOnly(e.scope)) entry["readOnly"] = PlistValue(true);
        if (keptScopeWritten(e.scope)) entry["scope"] = PlistValue(std::string(rawValue(e.scope)));
        exceptions.emplace_back(std::move(entry));
    }
    d["exceptions"] = PlistValue(std::move(exceptions));
    if (policyFile_) d["policyFile"] = PlistValue(*policyFile_);
    if (journalFile_) d["journalFile"] = PlistValue(*journalFile_);
    return d;
}

bool ESProtectionRules::operator==(const ESProtectionRules& o) const {
    // The composed lists follow from the others and need no comparison. Order counts, so the same
    // folders listed differently make unequal rules, as does a different end time.
    return paths_ == o.paths_ && trusted_ == o.trusted_ && exceptions_ == o.exceptions_ && until_ == o.until_ &&
           ask_ == o.ask_ && guarded_ == o.guarded_ && ancestors_ == o.ancestors_ && policyFile_ == o.policyFile_ &&
           journalFile_ == o.journalFile_;
}

// ---------------------------------------------------------------------------------------
// Path tests

bool ESProtectionRules::isTooBroad(std::string_view path) {
    std::string storage;
    // `p` may point into `storage`, which therefore has to live as long as `p` is used. The same
    // holds for each composed() call with a storage argument below.
    std::string_view p = esunicode::composed(path, storage);
    std::array<std::string_view, 3> first{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= p.size()) {
        auto slash = p.find('/', start);
        auto end = slash == std::string_view::npos ? p.size() : slash;
        // Empty components are not counted, so "//Users//x/" has two, like "/Users/x".
        if (end > start) {
            if (count < first.size()) first[count] = p.substr(start, end - start);
            ++count;
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // A single component such as "/Users", or none, is too broad. Returning here also ensures that
    // `first[0]` is filled for the tests below.
    if (count < 2) return true;
    for (std::string_view broad : {"System", "usr", "bin", "sbin", "dev"})
        if (first[0] == broad) return true;
    // "/private/tmp" is refused as a folder, while "/private/tmp/x", with three components, is
    // accepted.
    return first[0] == "private" && count == 2;
}

bool ESProtectionRules::isInside(std::string_view path, std::string_view folder) {
    std::string ps, fs;
    return insideComposed(esunicode::composed(path, ps), esunicode::composed(folder, fs));
}

std::vector<std::string> ESProtectionRules::ancestors(std::string_view of, std::string_view below) {
    std::string rootStorage;
    std::string_view root = below;
    // Together with the slash added below, this makes "/a" and "/a/" the same prefix "/a/", and
    // turns "/" into the prefix "/".
    if (root.ends_with('/')) root.remove_suffix(1);
    std::string prefix(esunicode::composed(root, rootStorage));
    prefix.push_back('/');

    std::vector<std::string> out;
    std::string_view p = espath::removingLastComponent(of);
    std::string storage;
    // Walks up from the parent of `of`, nearest first, and leaves out both `of` and `below`: for
    // "/a/b/c" below "/a" the result is "/a/b" alone. For a relative path the walk ends when the
    // parent becomes empty, since that no longer starts with the prefix.
    while (p != "/" && esunicode::composed(p, storage).starts_with(prefix)) {
        out.emplace_back(p);
        p = espath::removingLastComponent(p);
    }
    return out;
}

// Gives the index of the innermost folder holding the path, or -1. With "/a" and "/a/b", the path
// "/a/b/c" first matches index 0 at length 2, then index 1 at length 4, which wins. Of equal
// folders the first is kept. Both arguments must already be composed.
int ESProtectionRules::longestContaining(std::string_view composedPath, const std::vector<std::string>& folders) {
    int best = -1;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const std::string& f = folders[i];
        // Among folders that contain one path, more bytes of composed text means more
        // characters: they are all prefixes of that path ending at a component boundary.
        if ((best < 0 || f.size() > bestLength) && insideComposed(composedPath, f)) {
            best = static_cast<int>(i);
            bestLength = f.size();
        }
    }
    return best;
}

// Matches the folder itself and not what it contains: renaming "/Users/x" above a zone is caught,
// but writing "/Users/x/notes" is not.
bool ESProtectionRules::isAncestor(std::string_view composedPath) const { return contains(ancestorsC_, composedPath); }

std::optional<std::string> ESProtectionRules::zone(std::string_view of) const {
    std::string storage;
    int i = longestContaining(esunicode::composed(of, storage), pathsC_);
    if (i < 0) return std::nullopt;
    return paths_[static_cast<std::size_t>(i)];
}

std::optional<std::string> ESProtectionRules::guardedZone(std::string_view of) const {
    std::string storage;
    int i = longestContaining(esunicode::composed(of, storage), guardedC_);
    if (i < 0) return std::nullopt;
    return guarded_[static_cast<std::size_t>(i)];
}

std::vector<std::string> ESProtectionRules::filtered() const {
    std::vector<std::string> out = paths_;
    // The views point into `paths_`, not into `out`, whose texts may move as it grows. A guarded
    // folder that is also a zone is listed once.
    const std::unordered_set<std::string_view> zones(paths_.begin(), paths_.end());
    for (const auto& g : guarded_)
        if (!zones.contains(g)) out.push_back(g);
    return out;
}

bool ESProtectionRules::concerns(std::string_view path, std::optional<std::string_view> destination) const {
    // Looks at places only, not at expiry, process or whether the access writes. It can therefore
    // be true where locate() answers `outside`, as for a read of a folder above a zone.
    auto hit = [&](std::string_view candidate) {
        std::string storage;
        auto c = esunicode::composed(candidate, storage);
        return longestContaining(c, pathsC_) >= 0 || longestContaining(c, guardedC_) >= 0 || isAncestor(c);
    };
    return hit(path) || (destination && hit(*destination));
}

bool ESProtectionRules::isTrusted(const ESProcessFacts& facts) const {
    // Only a program known by the file it runs, which no user can change: an AI tool could
    // write any other, or copy it under a trusted name.
    if (!facts.executableSealed && !facts.platformBinary) return false;
    std::string exeStorage, nameStorage;
    std::string_view executable = esunicode::composed(facts.executable, exeStorage);
    std::string_view name = esunicode::composed(espath::lastComponent(facts.executable), nameStorage);
    for (const auto& t : trustedC_) {
        // An entry that is a full path must equal the executable's path and needs
        // `executableSealed`. A bare name is compared with the last component and needs
        // `platformBinary`, so "ssh" matches a system program at "/usr/bin/ssh" but not a sealed
        // program of that name elsewhere.
        if (absolute(t) ? facts.executableSealed && t == executable : facts.platformBinary && t == name) return true;
    }
    return false;
}

bool ESProtectionRules::namedIn(const std::vector<std::string>& arguments, std::string_view path) {
    // The file's name as any argument ends with: "-i key", "-ikey", "--file=dir/key" and
    // "dir/key" all name it (a relative path is taken from wherever the program runs).
    std::string storage;
    const std::string_view wanted = espath::lastComponent(esunicode::composed(path, storage));
    if (wanted.empty()) return false;
    // Starts at 1 because the first argument is the program's own name.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        std::string argumentStorage;
        std::string_view a = esunicode::composed(arguments[i], argumentStorage);
        while (!a.empty() && a.back() == '/') a.remove_suffix(1);
        // Comparing last components alone errs towards refusal: an argument "other/key" also
        // counts as naming "/u/.ssh/key".
        if (espath::lastComponent(a) == wanted) return true;
        // Takes what follows the first "=": "--file=dir/key" gives "dir/key", whose last component
        // is "key".
        if (auto eq = a.find('='); eq != std::string_view::npos && espath::lastComponent(a.substr(eq + 1)) == wanted)
            return true;
        // A value joined to a one-letter option: "-ikey" gives "key". A bare "-i" is too short to
        // hold one, and its value is seen as the next argument.
        if (a.size() > 2 && a[0] == '-' && a[1] != '-' && espath::lastComponent(a.substr(2)) == wanted) return true;
    }
    return false;
}

namespace {

// The folder a trusted program exists to read in, by the name of the file it runs: the
// programs trusted ahead of every list, ssh's, read their keys and configuration in a ".ssh"
// folder, and nothing else that is protected. A program the user trusts is given no such
// bound.
std::optional<std::string_view> ownFolderOf(std::string_view program) {
    if (contains(ESProtectionRules::defaultTrusted(), program)) return ".ssh";
    return std::nullopt;
}

bool hasComponent(std::string_view path, std::string_view component) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        // Whole components are compared, so "/u/.ssh-old/k" does not contain ".ssh".
        if (path.substr(start, end - start) == component) return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

}  // namespace

bool ESProtectionRules::readsForARun(const ESProcessFacts& facts, std::string_view path, std::optional<ESFileID> file) {
    const ESArgumentFiles& reached = facts.reached;
    // If it is unknown what the arguments reach, or they hand the program something to read, the
    // run may be steering it, and no path can then be shown to be the program's own choice.
    if (!reached.known || reached.handed) return false;
    if (namedIn(facts.arguments, path)) return false;
    // The file itself, whatever name reached it: a hard link, a symbolic link, "..".
    if (!reached.files.empty() &&
        (!file || std::find(reached.files.begin(), reached.files.end(), *file) != reached.files.end()))
        return false;
    if (auto folder = ownFolderOf(espath::lastComponent(facts.executable))) {
        // Without its last component: the file, not a folder of that name, is what is read.
        std::string storage;
        const std::string_view composed = esunicode::composed(path, storage);
        // "/u/.ssh/config" passes because its parent holds ".ssh"; a file "/u/docs/.ssh" does not,
        // since only "/u/docs" is searched.
        if (!hasComponent(espath::removingLastComponent(composed), *folder)) return false;
    }
    return true;
}

bool ESProtectionRules::trustHangsOnTheFile(const ESProcessFacts& facts) {
    // True when readsForARun() may depend on the file's identity: the process is a tool's, could
    // be trusted, and its arguments reach some file. A caller can use it to learn whether judge()
    // needs `file`.
    return facts.tool && (facts.platformBinary || facts.executableSealed) && !facts.reached.files.empty();
}

// ---------------------------------------------------------------------------------------
// Decisions

std::optional<ESProtectionVerdict> ESProtectionRules::locate(std::string_view path,
                                                             std::optional<std::string_view> destination, bool writes,
                                                             double now, Located& where) const {
    // The end itself is already expired. Written as a negation so that a time that is not a number
    // also counts as expired.
    if (!(now < until_)) return ESProtectionVerdict::expired;
    std::string pathStorage, destinationStorage;
    std::string_view p = esunicode::composed(path, pathStorage);
    std::optional<std::string_view> d;
    if (destination) d = esunicode::composed(*destination, destinationStorage);

    // One zone at most for each of the two paths, so `where` receives up to two entries. They are
    // appended at `zoneCount`, so the caller must pass a fresh `Located`. A move within one zone
    // records that zone twice, which judge() tolerates.
    if (int z = longestContaining(p, pathsC_); z >= 0) where.zones[where.zoneCount++] = z;
    if (d) {
        if (int z = longestContaining(*d, pathsC_); z >= 0) where.zones[where.zoneCount++] = z;
    }
    // Guarded folders and the folders above zones matter only to writes. A read there, outside
    // every zone, ends as `outside`.
    if (writes) {
        where.guardedHit = longestContaining(p, guardedC_) >= 0 || isAncestor(p) ||
                           (d && (longestContaining(*d, guardedC_) >= 0 || isAncestor(*d)));
    }
    if (where.zoneCount == 0 && !where.guardedHit) return ESProtectionVerdict::outside;
    return std::nullopt;
}

// To be called only after locate() returned nothing for the same access. With no zone and no
// guarded hit, the loop at the end would have nothing to check and would answer `exception`.
ESProtectionVerdict ESProtectionRules::judge(const Located& where, const ESProcessFacts& facts, double now,
                                             std::string_view path, bool writes, std::optional<ESFileID> file,
                                             std::optional<ESOperation> operation) const {
    // A process whose run is not known yet may be a tool's: refused like one, under no tool.
    if (!facts.tool) return facts.lineageKnown ? ESProtectionVerdict::noTool : ESProtectionVerdict::refused;
    // Comes before trust and exceptions, so that no permission lets a tool change a guarded folder
    // or move a folder above a zone.
    if (where.guardedHit) return ESProtectionVerdict::refused;
    // A trusted program does what it exists to do for a tool's run: it reads. It never writes a
    // protected file, and never reads one that the run names or hands to it.
    if (!writes && isTrusted(facts) && readsForARun(facts, path, file)) return ESProtectionVerdict::trusted;
    // What the access asks of a permission: a write is at least a write, whatever it is called.
    const ESOperation asked = !writes                                         ? ESOperation::read
                              : operation && *operation != ESOperation::read ? *operation
                                                                              : ESOperation::write;
    // Each zone touched needs a live exception of this tool, though not the same one: a move from
    // zone A to zone B fails if only A is covered.
    for (int k = 0; k < where.zoneCount; ++k) {
        const std::string& zone = pathsC_[static_cast<std::size_t>(where.zones[k])];
        bool covered = false;
        for (std::size_t i = 0; i < exceptions_.size() && !covered; ++i) {
            const Exception& e = exceptions_[i];
            // The zone must lie inside the exception's path, not the other way round. For the zone
            // "/u/docs", an exception on "/u/docs" or "/u" covers it, and one on "/u/docs/a" does
            // not. Like the rules, an exception has ended once `now` reaches its end.
            covered = e.tool == *facts.tool && now < e.until && covers(operationsOf(e.scope), asked) &&
                      insideComposed(zone, exceptionPathsC_[i]);
        }
        if (!covered) return ESProtectionVerdict::refused;
    }
    return ESProtectionVerdict::exception;
}

std::optional<std::string> ESProtectionRules::askableZone(std::string_view path,
                                                          std::optional<std::string_view> destination,
                                                          bool writes) const {
    std::string pathStorage, destinationStorage;
    std::string_view p = esunicode::composed(path, pathStorage);
    std::optional<std::string_view> d;
    if (destination) d = esunicode::composed(*destination, destinationStorage);
    if (writes) {
        // judge() refuses such a write whatever exceptions exist, so a permission given in answer
        // to a question would not change the result.
        if (longestContaining(p, guardedC_) >= 0 || isAncestor(p)) return std::nullopt;
        if (d && (longestContaining(*d, guardedC_) >= 0 || isAncestor(*d))) return std::nullopt;
    }
    int a = longestContaining(p, pathsC_);
    int b = d ? longestContaining(*d, pathsC_) : -1;
    // An answer applies to one zone, so a move between two different zones gets no question.
    if (a >= 0 && b >= 0 && pathsC_[static_cast<std::size_t>(a)] != pathsC_[static_cast<std::size_t>(b)])
        return std::nullopt;
    // The source's zone if it has one, otherwise the destination's, as when a file is moved into a
    // zone from outside.
    int z = a >= 0 ? a : b;
    if (z < 0) return std::nullopt;
    // Gives the zone as it was listed, not in composed form.
    return paths_[static_cast<std::size_t>(z)];
}

bool ESProtectionRules::hidesSettings(std::string_view mountPoint) const {
    std::string storage;
    std::string_view m = esunicode::composed(mountPoint, storage);
    while (m.size() > 1 && m.back() == '/') m.remove_suffix(1);
    // Each guarded folder lies below "/", so without this exit a mount there would match whenever
    // anything is guarded.
    if (m == "/") return false;
    for (const auto& g : guardedC_) {
        if (g == m) return true;
        // A mount above a guarded folder covers it whole, and one inside it covers a part; both
        // count. For the guarded folder "/L/Q/rules", the mount points "/L/Q" and "/L/Q/rules/sub"
        // match, while "/L/Q/rules2" does not because of the slash test.
        if (g.size() > m.size() && g.starts_with(m) && g[m.size()] == '/') return true;
        if (m.size() > g.size() && m.starts_with(g) && m[g.size()] == '/') return true;
    }
    return false;
}

}  // namespace quorrin
