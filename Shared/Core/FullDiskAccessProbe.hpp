#pragma once
// Whether the daemon can read the folders macOS keeps behind Full Disk Access.
#include <optional>
#include <string_view>

namespace quorrin {

enum class FullDiskAccessStatus { granted, notGranted, undetermined };

// "granted", "notGranted", "undetermined".
std::string_view rawValue(FullDiskAccessStatus status);
// Exactly the three raw values, case-sensitive; nothing for anything else.
std::optional<FullDiskAccessStatus> fullDiskAccessStatusFromRaw(std::string_view raw);

namespace FullDiskAccessProbe {
// Opens, in order, ~/Library/Safari, ~/Library/Mail, ~/Library/Messages and
// ~/Library/Containers/com.apple.stocks as directories (home from $HOME): the first that
// opens gives granted, the first refused for lack of permission gives notGranted, and
// when every folder fails otherwise (missing, for instance) the answer is undetermined.
// Blocking, at most four open calls; any thread.
FullDiskAccessStatus status();
}  // namespace FullDiskAccessProbe

}  // namespace quorrin
