#pragma once
// The sensitive zones a user starts with, one list for the app and the daemon: the app
// writes them to "sensitive-zones.json" at its first run, and the daemon watches the very
// same zones while that file does not exist yet, so nothing changes when the app writes it.
// "~/.ssh" always; each other one only when its path names something that exists.
#include <string>
#include <vector>

namespace quorrin::DefaultZones {

struct Zone {
    std::string path;           // as stored: "~/…"
    std::string label;          // French, the label the app stores
    std::string categoryRaw;    // the app's category raw value
    std::string monitoringRaw;  // "Observer", "Alerter" or "Bloquer"
    bool operator==(const Zone&) const = default;
};

// The zones for the home folder `home` (no trailing "/" needed), in order.
std::vector<Zone> forHome(const std::string& home);

}  // namespace quorrin::DefaultZones
