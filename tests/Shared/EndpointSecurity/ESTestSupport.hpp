#pragma once
// Names shared by the Endpoint Security tests: two AI tools as the rules name them, and the
// end of validity of the rules the tests build.
#include <string>

namespace quorrin::test {

inline const std::string codex = "com.openai.codex";
inline const std::string claude = "com.anthropic.claude-code";

inline constexpr double rulesEnd = 1'800'000'000;

}  // namespace quorrin::test
