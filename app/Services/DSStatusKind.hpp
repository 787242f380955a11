#pragma once
// The five severities shared by events, alerts, badges and status texts. The design system
// maps each to its colours and symbols; the models only name the severity.

namespace quorrin {

enum class DSStatusKind { critical, warning, success, info, neutral };

}  // namespace quorrin
