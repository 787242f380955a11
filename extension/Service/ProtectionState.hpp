#pragma once
// Each user's Protection rules as the daemons sent them (or as the settings file keeps
// them alive), and the path selection of the authorisation client that they need.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Shared/EndpointSecurity/ESProtectionRules.hpp"

namespace quorrin {

class Extension;

class ProtectionState {
public:
    using RulesPtr = std::shared_ptr<const ESProtectionRules>;

    // Stores the rules, or removes the user when they protect no path.
    void set(std::uint32_t user, const ESProtectionRules& rules);
    // The user's rules, or `off`.
    ESProtectionRules rules(std::uint32_t user) const;
    std::map<std::uint32_t, RulesPtr> all() const;
    std::vector<std::uint32_t> users() const;
    // The users whose rules concern this access, with their rules.
    std::vector<std::pair<std::uint32_t, RulesPtr>> concerned(std::string_view path,
                                                             std::optional<std::string_view> destination) const;
    bool hidesSettings(std::string_view mountPoint) const;

private:
    mutable std::mutex lock_;
    std::map<std::uint32_t, RulesPtr> byUser_;
};

// The paths the authorisation client selects: folders by prefix, exact parents as literals.
struct AppliedFilter {
    std::set<std::string> prefixes;
    std::set<std::string> literals;
    bool operator==(const AppliedFilter&) const = default;
};

AppliedFilter filterOf(const std::map<std::uint32_t, ProtectionState::RulesPtr>& byUser);

// Whether the user's settings turn Protection on: the accepted settings of a guarded user;
// otherwise the file `policyFile`, read as the user without following a link. Nothing
// when that cannot be known (no file, or one that does not read): Protection is then never
// lowered on its account.
std::optional<bool> settingEnabled(Extension& ext, std::uint32_t user, const std::optional<std::string>& policyFile);

// What the setting of a user's current rules said (their settings file and its answer),
// found by the caller before locking.
using SettingSeen = std::pair<std::string, std::optional<bool>>;
// Installs a user's rules; the caller holds ext.protectLock.
void protectLocked(Extension& ext, std::uint32_t user, const ESProtectionRules& rules, bool fromSetting,
                   const std::optional<SettingSeen>& enabledByFile = std::nullopt);
// protectLocked under ext.protectLock; true when every folder the user's installed rules
// need is selected on the authorisation client.
bool protect(Extension& ext, std::uint32_t user, const ESProtectionRules& rules);
// Brings the client's selection in line with every user's rules, as one change per kind of
// path; the caller holds ext.protectLock. Only the paths whose selection succeeded count as
// applied; a failed one is released and left aside (ext.failingSelections) until no user
// wants it any more. True when everything wanted is applied.
bool applyFilter(Extension& ext);
// The service's status line for every user's installed rules: "mode Protection :
// utilisateur 1000 : 3 dossier(s) protégé(s) ; utilisateur 1001 : 1 dossier(s) protégé(s)",
// or "mode Protection : aucun dossier protégé". A state, read whole each time (never folded
// as repeated log lines are): what a check of the installed service waits on.
std::string protectionStatus(const std::map<std::uint32_t, ProtectionState::RulesPtr>& byUser);
// Gives the status line to ext.env.serviceStatus when it changed; the caller holds
// ext.protectLock.
void sayProtectionStatusLocked(Extension& ext);
// The 2-second check of each user's rules against the user's settings file.
void keepRulesFromTheSetting(Extension& ext);
// At start: the rules each user had when this program last ran (KeptRules) are put back,
// their settings guarded again, before any daemon speaks. The users whose rules were put
// back.
std::vector<std::uint32_t> restoreKeptRules(Extension& ext);
// Then the users' settings, before any daemon speaks (SettingsAtStart): for each user of
// `keptUsers`, the settings outrank the kept rules where they read (their rules, with the
// kept zones they lack; lifted when they turn Protection off); for each account with no
// rules kept, the Protection settings in the account's default settings folder, the rules
// they give installed and the folder guarded.
void protectFromSettings(Extension& ext, const std::vector<std::uint32_t>& keptUsers);
// What one user may ask the extension to select: protected and guarded folders together,
// the folders above them, and entries of the trusted and exception lists.
inline constexpr std::size_t maxProtectedFolders = 1024;
inline constexpr std::size_t maxProtectedParents = 8192;
inline constexpr std::size_t maxListEntries = 1024;
// Rules cut down to those limits (the first ones listed are kept); nothing when they are
// within them.
std::optional<ESProtectionRules> withinLimits(const ESProtectionRules& rules);

// The body of setProtection:validFor:reply: for `user`: rules beyond the limits are cut
// down, installed, and answered with false. Rules built from settings contents that are
// not the accepted ones are not installed (answered with false): they wait for those
// contents to be accepted, and the rules in place stay.
bool setProtection(Extension& ext, std::uint32_t user, const PlistValue& dictionary, double validFor);

}  // namespace quorrin
