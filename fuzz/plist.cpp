// Property lists from files a user can write (bundle information files): the guard, then
// libplist through PlistSerialization, and the value written back in both forms.
#include "FuzzInput.hpp"
#include "platform/core/PlistSerialization.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto value = PlistSerialization::parse(fuzz::text(data, size));
    if (!value) return 0;
    (void)PlistSerialization::xml(*value);
    (void)PlistSerialization::parse(PlistSerialization::binary(*value));
    return 0;
}
