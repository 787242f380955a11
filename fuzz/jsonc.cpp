// JSON and JSON with comments from AI tools' configuration files and extension manifests.
#include <cstdlib>

#include "FuzzInput.hpp"
#include "Shared/Scan/JSONC.hpp"
#include "Shared/Scan/MCPConfigParser.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::text(data, size);
    auto strict = JSONC::parseStrict(bytes);
    auto relaxed = JSONC::object(bytes);
    // Strict JSON that is an object reads the same through the comment-tolerant path.
    if (strict && strict->is_object() && (!relaxed || *relaxed != *strict)) std::abort();
    (void)MCPConfigParser::parseClaudeCode(bytes, "id", "/p");
    (void)MCPConfigParser::parseExtension(bytes, bytes, "/ext", "/ext/manifest.json", "id");
    return 0;
}
