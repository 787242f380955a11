#pragma once
// The user's sensitive zones, kept in "sensitive-zones.json" of the app's support folder:
// one JSON array of {"path", "label", "categoryRaw", "monitoringRaw"[, "lastAccessEpoch"]},
// which the daemon reads too. The file is read once, at construction (defaults written
// when it is missing or unreadable); every change rewrites it whole, atomically. A zone's
// identifier is never stored: each load gives new ones. Used on the main thread only.
//
// An element of the file that cannot be read is skipped (and logged) and the others are
// kept; a file that cannot be read at all is copied aside before the defaults replace it,
// as is a file with skipped elements before anything is written over it. A change that
// cannot be written is undone in memory and its failure returned.
#include <expected>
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

    // Nothing, or the French description of why the change was not made.
    using Result = std::expected<void, std::string>;

    // The zone's path is checked first (`storedPath`).
    Result add(const SensitiveZone& zone);
    // Removes every zone with this identifier; saves even when none matched.
    Result remove(const UUID& id);
    // Changes the first zone with this identifier; nothing happens when there is none.
    // Raising a zone to "Bloquer" checks its path first.
    Result updateMonitoring(const UUID& id, SensitiveZone::Monitoring level);

    // The path a zone is stored with: a path relative to nothing ("Documents/Fiscal") is
    // taken inside the home folder ("~/Documents/Fiscal"); "~name" forms are refused; at
    // "Bloquer", a folder Protection would not guard (too broad: "/", "/home", "/usr"…)
    // is refused with the reason.
    static std::expected<std::string, std::string> storedPath(const std::string& path,
                                                              SensitiveZone::Monitoring level);

    const std::string& fileURL() const { return fileURL_; }

private:
    std::vector<SensitiveZone> zones_;
    Logger logger_{"fr.quorrin.app", "sensitive.zones.store"};
    std::string fileURL_;
    std::function<void()> observer_;

    void ensureDirectory();
    void load();
    Result save();
    // Sets the list and saves it; on failure the previous list comes back.
    Result change(std::vector<SensitiveZone> zones);
    bool keepCopyBeforeWriting_ = false;
    static std::vector<SensitiveZone> defaultZones();
};

}  // namespace quorrin
