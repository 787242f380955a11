#pragma once
// Which folders of a Chromium-family browser's user-data folder are user profiles.
#include <string>
#include <vector>

namespace quorrin {

class ChromiumProfiles {
public:
    ChromiumProfiles() = delete;
    // "Default" first when present, then every "Profile <integer>" by number (stable);
    // system, guest and other folders and files are left out.
    static std::vector<std::string> names(const std::vector<std::string>& entries);
};

}  // namespace quorrin
