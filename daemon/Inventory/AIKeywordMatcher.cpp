/*
 * Finds which AI-related keywords a text contains. match() lower-cases the text once, then walks
 * it twice: first for substrings, then for whole runs of letters. Each walk sets bits in a mask,
 * where a bit's number is the keyword's index in its list, and the masks are turned back into
 * strings at the end.
 */
#include "daemon/Inventory/AIKeywordMatcher.hpp"

#include <array>
#include <cstdint>

#include "Shared/Scan/ScanText.hpp"

namespace quorrin {

// Entries must be lower case, since they are compared with lower-cased text, and not empty, since
// match() takes the first byte of each.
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
        // Moves pos past the character, so `at` keeps where it began and a run ends just before
        // its separator.
        char32_t c = ScanText::nextCodePoint(text, pos);
        if (ScanText::isLetterOrMark(c)) continue;
        if (text.substr(runStart, at - runStart) == word) return true;
        runStart = pos;
    }
    return text.substr(runStart) == word;
}

std::vector<std::string> AIKeywordMatcher::match(std::string_view text) {
    const std::string lower = TextServices::lowercased(text);
    const std::string_view view(lower);
    const auto& longs = longKeywords();
    const auto& words = wordKeywords();

    // The long keywords: one walk over the text, trying at each place only the keywords
    // that begin with its byte. (Both lists are far shorter than the 32 bits of a mask.)
    std::uint32_t found = 0;
    // Built on the first call and kept. The cast to unsigned char keeps bytes from 0x80 up from
    // becoming negative indexes.
    static const auto byFirstByte = [] {
        std::array<std::vector<std::size_t>, 256> table;
        const auto& keywords = longKeywords();
        for (std::size_t k = 0; k < keywords.size(); ++k) table[static_cast<unsigned char>(keywords[k].front())].push_back(k);
        return table;
    }();
    for (std::size_t at = 0; at < view.size(); ++at) {
        for (std::size_t k : byFirstByte[static_cast<unsigned char>(view[at])]) {
            const std::string& keyword = longs[k];
            if (found >> k & 1 || view.size() - at < keyword.size()) continue;
            // The size check above makes at + 1 a valid index. An "m" leads to four keywords, and
            // their second letters already tell them apart.
            if (keyword.size() > 1 && view[at + 1] != keyword[1]) continue;
            if (view.compare(at, keyword.size(), keyword) == 0) found |= std::uint32_t{1} << k;
        }
    }

    // The whole words: one walk over the runs of letters, as containsWord() sees them.
    std::uint32_t foundWords = 0;
    auto run = [&](std::string_view word) {
        for (std::size_t w = 0; w < words.size(); ++w)
            if (word == words[w]) foundWords |= std::uint32_t{1} << w;
    };
    std::size_t runStart = 0;
    std::size_t pos = 0;
    while (pos < view.size()) {
        const std::size_t at = pos;
        const auto byte = static_cast<unsigned char>(view[pos]);
        bool letter;
        // ASCII is classified here without decoding; only other bytes need a full code point.
        if (byte < 0x80) {
            ++pos;
            letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        } else {
            letter = ScanText::isLetterOrMark(ScanText::nextCodePoint(view, pos));
        }
        if (letter) continue;
        // In "gpt-4" the "-" closes the run "gpt"; the "4" then closes an empty run, which equals
        // no keyword.
        run(view.substr(runStart, at - runStart));
        runStart = pos;
    }
    // The last run has no separator after it to close it, as "ai" in "uses ai".
    run(view.substr(runStart));

    std::vector<std::string> out;
    // Reading the bits by index gives list order, wherever the keywords stood in the text.
    for (std::size_t k = 0; k < longs.size(); ++k)
        if (found >> k & 1) out.push_back(longs[k]);
    for (std::size_t w = 0; w < words.size(); ++w)
        if (foundWords >> w & 1) out.push_back(words[w]);
    return out;
}

}  // namespace quorrin
