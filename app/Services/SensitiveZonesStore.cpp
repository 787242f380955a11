#include "app/Services/SensitiveZonesStore.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/Services/StoredJSON.hpp"
#include "app/Services/SupportFolder.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

using nlohmann::json;

namespace {

// One element of the file; nothing when a required key is missing or of the wrong type.
std::optional<SensitiveZone> decodeZone(const json& object) {
    if (!object.is_object()) return std::nullopt;
    auto path = StoredJSON::string(object, "path");
    auto label = StoredJSON::string(object, "label");
    auto category = StoredJSON::string(object, "categoryRaw");
    auto monitoring = StoredJSON::string(object, "monitoringRaw");
    if (!path || !label || !category || !monitoring) return std::nullopt;
    SensitiveZone zone;  // a new random identifier
    zone.path = *path;
    zone.label = *label;
    zone.category = StoredJSON::fromEquivalentRawValue<SensitiveZone::Category>(*category).value_or(SensitiveZone::Category::personal);
    zone.monitoring =
        StoredJSON::fromEquivalentRawValue<SensitiveZone::Monitoring>(*monitoring).value_or(SensitiveZone::Monitoring::observe);
    if (!StoredJSON::optional(object, "lastAccessEpoch", StoredJSON::number, zone.lastAccess)) return std::nullopt;
    return zone;
}

std::optional<std::vector<SensitiveZone>> decodeZones(const std::string& bytes) {
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    std::vector<SensitiveZone> zones;
    for (const auto& element : document) {
        auto zone = decodeZone(element);
        if (!zone) return std::nullopt;
        zones.push_back(std::move(*zone));
    }
    return zones;
}

std::string expandingTilde(const std::string& path) {
    if (path == "~") return Paths::home();
    if (path.starts_with("~/")) return Paths::home() + path.substr(1);
    return path;
}

}  // namespace

SensitiveZonesStore::SensitiveZonesStore() : fileURL_(SupportFolder::file("sensitive-zones.json")) {
    ensureDirectory();
    load();
}

SensitiveZonesStore& SensitiveZonesStore::shared() {
    static SensitiveZonesStore store;
    return store;
}

void SensitiveZonesStore::setZones(std::vector<SensitiveZone> zones) {
    if (zones == zones_) return;
    zones_ = std::move(zones);
    if (observer_) observer_();
}

void SensitiveZonesStore::add(const SensitiveZone& zone) {
    auto next = zones_;
    next.push_back(zone);
    setZones(std::move(next));
    save();
}

void SensitiveZonesStore::remove(const UUID& id) {
    auto next = zones_;
    std::erase_if(next, [&](const SensitiveZone& z) { return z.id == id; });
    setZones(std::move(next));
    save();
}

void SensitiveZonesStore::updateMonitoring(const UUID& id, SensitiveZone::Monitoring level) {
    auto it = std::find_if(zones_.begin(), zones_.end(), [&](const SensitiveZone& z) { return z.id == id; });
    if (it == zones_.end()) return;
    auto next = zones_;
    next[static_cast<std::size_t>(it - zones_.begin())].monitoring = level;
    setZones(std::move(next));
    save();
}

void SensitiveZonesStore::ensureDirectory() { SupportFolder::ensure(); }

void SensitiveZonesStore::load() {
    if (auto bytes = SupportFolder::read(fileURL_)) {
        if (auto zones = decodeZones(*bytes)) {
            setZones(std::move(*zones));
            logger_.notice("[zones.store] {} zone(s) chargée(s)", {pub(zones_.size())});
            return;
        }
    }
    setZones(defaultZones());
    logger_.notice("[zones.store] aucun fichier de zones — {} zone(s) par défaut initialisée(s)", {pub(zones_.size())});
    save();
}

void SensitiveZonesStore::save() {
    json document = json::array();
    for (const auto& zone : zones_) {
        json object{
            {"path", zone.path},
            {"label", zone.label},
            {"categoryRaw", std::string(rawValue(zone.category))},
            {"monitoringRaw", std::string(rawValue(zone.monitoring))},
        };
        if (zone.lastAccess) {
            if (!std::isfinite(*zone.lastAccess)) {
                logger_.error("[zones.store] échec d'écriture : {}", {pub("date de dernier accès non représentable")});
                return;
            }
            object["lastAccessEpoch"] = *zone.lastAccess;
        }
        document.push_back(std::move(object));
    }
    // Keys come out sorted: the JSON objects keep them in order.
    const std::string bytes = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (auto written = SupportFolder::write(fileURL_, bytes); !written) {
        logger_.error("[zones.store] échec d'écriture : {}", {pub(written.error())});
        return;
    }
    logger_.notice("[zones.store] {} zone(s) écrite(s) sur disque", {pub(zones_.size())});
}

std::vector<SensitiveZone> SensitiveZonesStore::defaultZones() {
    struct Candidate {
        const char* path;
        const char* label;
        SensitiveZone::Category category;
        SensitiveZone::Monitoring monitoring;
    };
    using C = SensitiveZone::Category;
    using M = SensitiveZone::Monitoring;
    static constexpr Candidate candidates[] = {
        {"~/.ssh", "Clés SSH", C::credentials, M::alert},
        {"~/.aws", "Identifiants AWS", C::credentials, M::alert},
        {"~/.config/gh", "Token GitHub CLI", C::credentials, M::alert},
        {"~/Downloads", "Téléchargements", C::personal, M::observe},
        {"~/Desktop", "Bureau", C::personal, M::observe},
    };
    std::vector<SensitiveZone> zones;
    for (const auto& c : candidates) {
        std::error_code ec;
        const bool always = std::string_view(c.path) == "~/.ssh";
        if (!always && !std::filesystem::exists(expandingTilde(c.path), ec)) continue;
        SensitiveZone zone;
        zone.path = c.path;
        zone.label = c.label;
        zone.category = c.category;
        zone.monitoring = c.monitoring;
        zones.push_back(std::move(zone));
    }
    return zones;
}

}  // namespace quorrin
