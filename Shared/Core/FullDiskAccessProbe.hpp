#pragma once
// Whether the daemon can read the folders macOS keeps behind Full Disk Access: the values the
// daemon's ping carries. Linux has no such permission; its daemon says "undetermined".
#include <optional>
#include <string_view>

namespace quorrin {

enum class FullDiskAccessStatus { granted, notGranted, undetermined };

// "granted", "notGranted", "undetermined".
std::string_view rawValue(FullDiskAccessStatus status);
// Exactly the three raw values, case-sensitive; nothing for anything else.
std::optional<FullDiskAccessStatus> fullDiskAccessStatusFromRaw(std::string_view raw);

}  // namespace quorrin
