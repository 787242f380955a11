// A desktop extension's manifest and settings file (the input split at its first NUL byte),
// turned into the command line that runs. Inputs run to a few megabytes (fuzz/run.sh);
// whatever they hold, the record stays within its bounds: arguments and environment entries,
// and the bytes the placeholders insert.
#include <cstdlib>

#include "FuzzInput.hpp"
#include "Shared/Scan/MCPConfigParser.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);
    const std::size_t split = input.find('\0');
    std::string_view manifest = input.substr(0, split);
    std::optional<std::string_view> settings;
    if (split != std::string_view::npos) settings = input.substr(split + 1);
    const std::string dirname = "/ext/${__dirname}";
    auto parsed = MCPConfigParser::parseExtension(manifest, settings, dirname, "/ext/manifest.json", "id");
    const MCPServerRecord* r = parsed.record();
    if (!r) return 0;
    if (r->args.size() + r->env.size() > MCPConfigParser::kMaxRecordValues) std::abort();
    // Each value is a text of the manifest with at most its share of the record's growth.
    std::size_t written = 0;
    for (const auto& a : r->args) written += a.size();
    for (const auto& [k, v] : r->env) written += v.size();
    if (written > manifest.size() + MCPConfigParser::kMaxRecordGrowth) std::abort();
    return 0;
}
