/*
 * Maps the status to its text and back; parsing compares against rawValue's own output, so both
 * directions share one spelling.
 */
#include "Shared/Core/FullDiskAccessProbe.hpp"

namespace quorrin {

std::string_view rawValue(FullDiskAccessStatus status) {
    switch (status) {
        case FullDiskAccessStatus::granted: return "granted";
        case FullDiskAccessStatus::notGranted: return "notGranted";
        case FullDiskAccessStatus::undetermined: return "undetermined";
    }
    return "undetermined";
}

std::optional<FullDiskAccessStatus> fullDiskAccessStatusFromRaw(std::string_view raw) {
    // A new enumerator must be added to this list too, or its text will not parse back.
    for (auto s : {FullDiskAccessStatus::granted, FullDiskAccessStatus::notGranted,
                   FullDiskAccessStatus::undetermined}) {
        if (rawValue(s) == raw) return s;
    }
    return std::nullopt;
}

}  // namespace quorrin
