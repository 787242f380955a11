#pragma once
// Text rules relating file paths to sensitive zones, and the file names that are noise,
// generated output, secrets or scripts. Paths are compared as given: no "~" expansion, no
// symbolic links, no "." or ".." handling, no case folding; canonically equivalent texts
// are equal and lengths count user-perceived characters (see TextServices). Pure; any thread.
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin::ZonePathRules {

// ".git", "node_modules", ".build", "DerivedData", "__pycache__", ".venv", ".cache"
const std::set<std::string, std::less<>>& ignoredDirectories();
// "vendor", "Pods", "Carthage", ".gradle", ".next", ... "test-results" (16 names)
const std::set<std::string, std::less<>>& generatedDirectories();

// The zone folder itself or anything below it. A trailing "/" on the zone is ignored.
bool isInZone(std::string_view path, std::string_view zonePath);
// Both name the same folder, one trailing "/" on either ignored.
bool isZoneFolder(std::string_view path, std::string_view zonePath);
// Index of the longest zone that contains the path; the first of equally long ones.
std::optional<std::size_t> mostSpecificZone(std::string_view path, const std::vector<std::string>& zonePaths);
// Below an ignored folder (or a bare repository "x.git"), or a noisy file name.
bool isNoisy(std::string_view path, std::string_view zonePath);
// Below a generated-output folder of the zone. The zone folder itself never is.
bool isGenerated(std::string_view path, std::string_view zonePath);
// The zone's first-level folder holding the path, else the zone itself.
std::string projectFolder(std::string_view path, std::string_view zonePath);
// ".ssh/known_hosts" or ".ssh/known_hosts.old" anywhere.
bool isKnownHostsFile(std::string_view path);
// "info" file writes and zone accesses (an activity event's kindRaw and severityRaw).
bool isRoutineEvent(std::string_view kind, std::string_view severity);
// Its extension, lower-cased, is a script extension (sh, py, js, ...).
bool isScript(std::string_view path);
// ".env", ".netrc", ".npmrc", ".pgpass", ".git-credentials" or ".env.<anything>".
bool isSecretFile(std::string_view name);
// Editor, Finder and database droppings (".DS_Store", "x.swp", "db-wal", ...); never a secret file.
bool isNoisyFile(std::string_view name);
// Worth watching: it exists, or it is not a wildcard pattern.
bool isWatchable(std::string_view path, bool exists);

}  // namespace quorrin::ZonePathRules
