// A bundle's information file as any user (or the user's AI tools) can write it, read the way
// the root program, the app-launch observer and the inventory read it. Inputs run to a few
// megabytes (fuzz/run.sh), so files that cost far more than their size show up as time-outs
// or out-of-memory findings; a file that is read must also be within the reader's bounds.
#include <cstdlib>
#include <filesystem>

#include "FuzzInput.hpp"
#include "platform/core/BundleInfo.hpp"
#include "platform/core/PlistSerialization.hpp"

using namespace quorrin;

namespace {
// Objects in a value, as the guard counts them (keys included).
std::uint64_t objects(const PlistValue& v) {
    std::uint64_t n = 1;
    if (const auto* a = v.array())
        for (const auto& e : *a) n += objects(e);
    if (const auto* d = v.dictionary())
        for (const auto& [k, e] : *d) n += 1 + objects(e);
    return n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string bundle = [] {
        std::string b = fuzz::scratchFolder() + "/Fuzz.app";
        std::filesystem::create_directories(BundleInfo::contentsPath(b));
        return b;
    }();
    fuzz::writeFile(BundleInfo::infoPlistPath(bundle), fuzz::text(data, size));
    auto info = BundleInfo::ofUntrustedBundle(bundle);
    if (!info) return 0;
    if (objects(info->values()) > BundleInfo::kUntrustedLimits.objects) std::abort();
    (void)info->identifier();
    (void)PlistSerialization::binary(info->values());
    return 0;
}
