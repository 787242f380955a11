#pragma once
// The five severities shared by events, alerts, badges and status texts. The design system
// maps each to its colours and symbols; the models only name the severity. The raw value
// is the case name, the form in which the alert history stores a severity.
#include "app/Base/RawValue.hpp"

namespace quorrin {

enum class DSStatusKind { critical, warning, success, info, neutral };

template <>
struct RawValues<DSStatusKind> {
    static constexpr bool listed = true;
    static constexpr std::array<std::pair<DSStatusKind, std::string_view>, 5> table{{
        {DSStatusKind::critical, "critical"},
        {DSStatusKind::warning, "warning"},
        {DSStatusKind::success, "success"},
        {DSStatusKind::info, "info"},
        {DSStatusKind::neutral, "neutral"},
    }};
};

}  // namespace quorrin
