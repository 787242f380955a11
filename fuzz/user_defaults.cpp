// A user-defaults file (<domain>.json): read, then another key written and the file read back.
#include <cstdlib>

#include "FuzzInput.hpp"
#include "platform/core/PlistJSON.hpp"
#include "platform/core/UserDefaults.hpp"

using namespace quorrin;

namespace {
// Values compared through their file form, where a NaN equals itself.
std::string fileForm(PlistValue::Dictionary values) {
    values.erase("fuzz.marker");
    return PlistJSON::toJSON(PlistValue(std::move(values))).dump();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = fuzz::scratchFolder();
    fuzz::writeFile(folder + "/fuzz.json", fuzz::text(data, size));
    UserDefaults defaults("fuzz", folder);
    std::string before = fileForm(defaults.dictionaryRepresentation());
    if (!defaults.set("fuzz.marker", PlistValue(std::string("x")))) return 0;
    // Every value that was read survives the write of another key.
    UserDefaults again("fuzz", folder);
    if (fileForm(again.dictionaryRepresentation()) != before) std::abort();
    return 0;
}
