// The Codex configuration's TOML subset.
#include <cstdlib>

#include "FuzzInput.hpp"
#include "Shared/Core/TextServices.hpp"
#include "Shared/Scan/CodexConfigParser.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::text(data, size);
    if (!TextServices::isValidUTF8(text)) return 0;  // the scanner refuses other bytes first
    auto result = CodexConfigParser::read(text, "com.openai.codex", "/p");
    for (const auto& r : result.records) {
        if (!r.command && !r.url) std::abort();  // a server without either is never listed
    }
    (void)CodexConfigParser::parseArray(text);
    (void)CodexConfigParser::parseInlineTable(text);
    (void)CodexConfigParser::splitDotted(text);
    return 0;
}
