#pragma once
// The user's sensitive zones, kept in "sensitive-zones.json" of the app's support folder:
// one JSON array of {"path", "label", "categoryRaw", "monitoringRaw"[, "lastAccessEpoch"]},
// which the daemon reads too. The file is read once, at construction (defaults written
// when it is missing or unreadable); every change rewrites it whole, atomically. A zone's
// identifier is never stored: each load gives new ones. Used on the main thread only.
#include <functional>
#include <string>
#include <vector>

#include "app/Models/SensitiveZone.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

class SensitiveZonesStore {
public:
    // Reads the file of the current user's support folder ($HOME).
    SensitiveZonesStore();
    static SensitiveZonesStore& shared();

    const std::vector<SensitiveZone>& zones() const { return zones_; }
    // Replaces the list in memory (observers are told only of a different list); not saved.
    void setZones(std::vector<SensitiveZone> zones);
    // Called after every change of the list.
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

    void add(const SensitiveZone& zone);
    // Removes every zone with this identifier; saves even when none matched.
    void remove(const UUID& id);
    // Changes the first zone with this identifier; nothing happens when there is none.
    void updateMonitoring(const UUID& id, SensitiveZone::Monitoring level);

    const std::string& fileURL() const { return fileURL_; }

private:
    std::vector<SensitiveZone> zones_;
    Logger logger_{"fr.quorrin.app", "sensitive.zones.store"};
    std::string fileURL_;
    std::function<void()> observer_;

    void ensureDirectory();
    void load();
    void save();
    static std::vector<SensitiveZone> defaultZones();
};

}  // namespace quorrin
