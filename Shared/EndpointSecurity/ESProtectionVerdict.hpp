#pragma once
// The answer of the Protection rules for one access. Only `refused` denies it.
#include <optional>
#include <string_view>

namespace quorrin {

enum class ESProtectionVerdict { refused, expired, outside, noTool, trusted, exception };

const char* rawValue(ESProtectionVerdict verdict);
std::optional<ESProtectionVerdict> protectionVerdictFrom(std::string_view raw);
inline bool refuses(ESProtectionVerdict verdict) { return verdict == ESProtectionVerdict::refused; }

}  // namespace quorrin
