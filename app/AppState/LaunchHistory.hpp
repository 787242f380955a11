#pragma once
// Which build of the app ran last, so that the first run of a new build can be told apart.
#include <optional>
#include <string>

#include "platform/core/UserDefaults.hpp"

namespace quorrin {

struct LaunchHistory {
    static constexpr const char* key = "Quorrin.lastLaunchedBuild";

    // Compares the stored build with `current`, stores `current` and answers whether the
    // build changed. A first launch ever answers false.
    static bool recordLaunch(UserDefaults& defaults, const std::string& current);
    static bool recordLaunch(UserDefaults& defaults);  // the main bundle's build
    // True when `previous` is present and differs from `current`.
    static bool changed(const std::optional<std::string>& previous, const std::string& current);
    // The main bundle's "CFBundleVersion" when it is a text, else "".
    static std::string currentBuild();
};

}  // namespace quorrin
