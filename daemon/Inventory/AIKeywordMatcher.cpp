#include "daemon/Inventory/AIKeywordMatcher.hpp"

#include "Shared/Scan/ScanText.hpp"

namespace quorrin {

const std::vector<std::string>& AIKeywordMatcher::longKeywords() {
    static const std::vector<std::string> words{
        "claude", "chatgpt", "anthropic", "openai", "copilot", "gemini", "perplexity", "midjourney", "stable diffusion",
        "ollama", "monica", "merlin", "maxai", "harpa", "sider", "elicit", "intelligence artificielle"};
    return words;
}

const std::vector<std::string>& AIKeywordMatcher::wordKeywords() {
    static const std::vector<std::string> words{"ai", "gpt", "llm"};
    return words;
}

bool AIKeywordMatcher::containsWord(std::string_view word, std::string_view text) {
    size_t runStart = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t at = pos;
        char32_t c = ScanText::nextCodePoint(text, pos);
        if (ScanText::isLetterOrMark(c)) continue;
        if (text.substr(runStart, at - runStart) == word) return true;
        runStart = pos;
    }
    return text.substr(runStart) == word;
}

std::vector<std::string> AIKeywordMatcher::match(std::string_view text) {
    std::string lower = TextServices::lowercased(text);
    std::vector<std::string> out;
    for (const auto& k : longKeywords()) {
        if (lower.find(k) != std::string::npos) out.push_back(k);
    }
    for (const auto& k : wordKeywords()) {
        if (containsWord(k, lower)) out.push_back(k);
    }
    return out;
}

}  // namespace quorrin
