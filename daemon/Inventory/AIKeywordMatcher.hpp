#pragma once
// Whether a browser extension's name and description speak of AI.
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

class AIKeywordMatcher {
public:
    AIKeywordMatcher() = delete;
    // Matched anywhere as substrings, in this order.
    static const std::vector<std::string>& longKeywords();
    // Matched only as whole words ("gpt-4" holds "gpt", "chatgpt" does not).
    static const std::vector<std::string>& wordKeywords();

    // The keywords found in the lower-cased text: long keywords first, then whole words,
    // each at most once.
    static std::vector<std::string> match(std::string_view text);
    // Whether a run of letters (Unicode L and M) of the text equals the word exactly.
    static bool containsWord(std::string_view word, std::string_view text);
};

}  // namespace quorrin
