/*
 * Splits the bytes into views of their non-empty lines, then copies the newest ones into a string
 * sized beforehand.
 */
#include "Shared/Core/LogRotation.hpp"

#include <algorithm>
#include <vector>

namespace quorrin::LogRotation {

std::optional<std::string> trimmed(std::string_view bytes, std::size_t toLast, std::size_t whenOver) {
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const auto lf = bytes.find('\n');
        std::string_view line = bytes.substr(0, lf);
        if (!line.empty()) lines.push_back(line);
        // A last line without a line feed still counts, and gains one in the output.
        if (lf == std::string_view::npos) break;
        bytes.remove_prefix(lf + 1);
    }
    // With `whenOver` 5 and `toLast` 3, five lines give nothing and six keep the last three.
    if (lines.size() <= whenOver) return std::nullopt;
    const std::size_t keep = std::min(lines.size(), toLast);
    std::string out;
    std::size_t size = 0;
    for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) size += lines[i].size() + 1;
    out.reserve(size);
    for (std::size_t i = lines.size() - keep; i < lines.size(); ++i) {
        out.append(lines[i]);
        out.push_back('\n');
    }
    return out;
}

}  // namespace quorrin::LogRotation
