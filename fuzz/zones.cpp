// The daemon's sensitive-zones.json, read through the daemon's own loading.
#include <filesystem>

#include "FuzzInput.hpp"
#include "daemon/Service/SensitiveZoneObserver.hpp"

using namespace quorrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string home = fuzz::scratchFolder();
    // Depends on `home`, so it must stay declared after it; the folder is made only on the first
    // input.
    static const std::string file = [] {
        std::string folder = SensitiveZoneObserver::configDirectoryPath(home);
        std::filesystem::create_directories(folder);
        return folder + "/sensitive-zones.json";
    }();
    static const Logger logger("fr.quorrin.daemon", "fuzz");
    // Each input replaces the last one's file. The loader is given only `home`, so the file must
    // sit under the folder derived from it.
    fuzz::writeFile(file, fuzz::text(data, size));
    (void)SensitiveZoneObserver::loadZonesFromConfig(home, logger);
    return 0;
}
