// A user's protection.json as the root extension reads it.
#include "FuzzInput.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ESProtectionSettings settings(std::optional<std::string>(std::string(fuzz::text(data, size))));
    (void)settings;
    return 0;
}
