/*
 * Holds the list of sensitive folders and mirrors it to a JSON file read at construction, falling
 * back to default zones when no usable file is found. Adding a zone or changing its level first
 * passes through a path check that normalises the text and refuses folders too broad to block. An
 * edit then swaps in a modified copy of the list, notifies the observer and saves, restoring the
 * old list if saving fails. Loading may flag the file as damaged, which makes the next save keep a
 * copy before writing.
 */
#include "app/Services/SensitiveZonesStore.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "Shared/Core/DefaultZones.hpp"
#include "Shared/EndpointSecurity/ESProtectionRules.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/StoredJSON.hpp"
#include "app/Services/SupportFolder.hpp"
#include "platform/core/Paths.hpp"

namespace quorrin {

using nlohmann::json;

namespace {

// One element of the file; nothing when a required key is missing or of the wrong type.
std::optional<SensitiveZone> decodeZone(const json& object) {
    // Missing texts reject the record, but texts that are present and unrecognised are tolerated:
    // the category becomes personal and the monitoring level observe, so such a zone is never
    // blocked by default.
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
    // The date may be absent, but one of the wrong type rejects the whole zone.
    if (!StoredJSON::optional(object, "lastAccessEpoch", StoredJSON::number, zone.lastAccess)) return std::nullopt;
    return zone;
}

// The readable zones of the file and how many elements were skipped; nothing when the
// file is not a JSON array.
std::optional<std::pair<std::vector<SensitiveZone>, std::size_t>> decodeZones(const std::string& bytes) {
    // Malformed text gives a discarded value instead of an exception. An empty array is a valid
    // result with no zones, distinct from the empty optional that leads load to the defaults.
    const json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    std::vector<SensitiveZone> zones;
    std::size_t skipped = 0;
    for (const auto& element : document) {
        if (auto zone = decodeZone(element))
            zones.push_back(std::move(*zone));
        else
            ++skipped;
    }
    return std::pair{std::move(zones), skipped};
}

// Only "~" and "~/..." are expanded. With a home of "/Users/moi", "~/Documents" drops its first
// character and becomes "/Users/moi/Documents"; other paths come back unchanged.
std::string expandingTilde(const std::string& path) {
    if (path == "~") return Paths::home();
    if (path.starts_with("~/")) return Paths::home() + path.substr(1);
    return path;
}

}  // namespace

// The folder is ensured first because load may write the default zones into it.
SensitiveZonesStore::SensitiveZonesStore() : fileURL_(SupportFolder::file("sensitive-zones.json")) {
    ensureDirectory();
    load();
}

SensitiveZonesStore& SensitiveZonesStore::shared() {
    static SensitiveZonesStore store;
    return store;
}

// An identical list is ignored, so the observer hears only of real changes and finds the new list
// already in place.
void SensitiveZonesStore::setZones(std::vector<SensitiveZone> zones) {
    if (zones == zones_) return;
    zones_ = std::move(zones);
    if (observer_) observer_();
}

// Returns the path to store, or the message to show. "Documents" becomes "~/Documents", while
// "/opt/data" and "~/Documents" are kept as they are. The tilde is stored unexpanded; it is
// expanded only for the breadth check.
std::expected<std::string, std::string> SensitiveZonesStore::storedPath(const std::string& path,
                                                                        SensitiveZone::Monitoring level) {
    std::string stored = path;
    if (stored.empty()) return std::unexpected(Localized::string("Indiquez le dossier de la zone."));
    // Refuses forms such as "~autre/x", which expandingTilde would leave as they are. After this
    // test, a leading tilde can only mean the user's own home.
    if (stored.starts_with("~") && stored != "~" && !stored.starts_with("~/"))
        return std::unexpected(
            Localized::format("« %@ » n'est pas un dossier pris en charge : écrivez un chemin complet ou commençant par ~/.",
                              {path}));
    if (!stored.starts_with("/") && !stored.starts_with("~")) stored = "~/" + stored;
    // Breadth matters only for blocking, so the same folder may be accepted at another level. The
    // test needs the full path, hence the expansion, and runs after the "~/" prefix has been
    // added.
    if (level == SensitiveZone::Monitoring::block && ESProtectionRules::isTooBroad(expandingTilde(stored)))
        return std::unexpected(Localized::format(
            "« %@ » est trop large pour être bloqué : la Protection ne garde pas un dossier de ce niveau. "
            "Choisissez un dossier plus précis ou un autre niveau.",
            {stored}));
    return stored;
}

// The new list goes in before saving because save reads zones_. A failed save puts the old one
// back, which notifies the observer again if the list had changed.
SensitiveZonesStore::Result SensitiveZonesStore::change(std::vector<SensitiveZone> zones) {
    auto previous = zones_;
    setZones(std::move(zones));
    auto saved = save();
    if (!saved) setZones(std::move(previous));
    return saved;
}

SensitiveZonesStore::Result SensitiveZonesStore::add(const SensitiveZone& zone) {
    auto path = storedPath(zone.path, zone.monitoring);
    if (!path) return std::unexpected(path.error());
    auto next = zones_;
    next.push_back(zone);
    next.back().path = *path;
    return change(std::move(next));
}

// With no match the list stays the same and the observer is not called, but the file is still
// written.
SensitiveZonesStore::Result SensitiveZonesStore::remove(const UUID& id) {
    auto next = zones_;
    std::erase_if(next, [&](const SensitiveZone& z) { return z.id == id; });
    return change(std::move(next));
}

// The path is checked again for the new level, since a folder accepted for observing may be too
// broad to block. This also normalises paths that came from the file, which load takes as written.
// An unknown identifier is a success that changes nothing.
SensitiveZonesStore::Result SensitiveZonesStore::updateMonitoring(const UUID& id, SensitiveZone::Monitoring level) {
    auto it = std::find_if(zones_.begin(), zones_.end(), [&](const SensitiveZone& z) { return z.id == id; });
    if (it == zones_.end()) return {};
    auto path = storedPath(it->path, level);
    if (!path) return std::unexpected(path.error());
    auto next = zones_;
    auto& zone = next[static_cast<std::size_t>(it - zones_.begin())];
    zone.monitoring = level;
    zone.path = *path;
    return change(std::move(next));
}

void SensitiveZonesStore::ensureDirectory() { SupportFolder::ensure(); }

// Skipped elements do not cause a rewrite here; they only request a copy, made when a later edit
// saves. An unusable file is replaced by the defaults at once, so its flag has to be set before
// that save.
void SensitiveZonesStore::load() {
    const bool present = SupportFolder::exists(fileURL_);
    if (auto bytes = SupportFolder::read(fileURL_)) {
        if (auto decoded = decodeZones(*bytes)) {
            auto& [zones, skipped] = *decoded;
            setZones(std::move(zones));
            if (skipped > 0) {
                logger_.error("[zones.store] {} zone(s) illisible(s) ignorée(s) ; les autres sont gardées", {pub(skipped)});
                keepCopyBeforeWriting_ = true;
            }
            logger_.notice("[zones.store] {} zone(s) chargée(s)", {pub(zones_.size())});
            return;
        }
    }
    if (present) {
        logger_.error("[zones.store] fichier de zones illisible : remplacé par les zones par défaut", {});
        keepCopyBeforeWriting_ = true;
    }
    setZones(defaultZones());
    logger_.notice("[zones.store] aucun fichier de zones — {} zone(s) par défaut initialisée(s)", {pub(zones_.size())});
    (void)save();
}

SensitiveZonesStore::Result SensitiveZonesStore::save() {
    // Failing to keep the copy ends the save with the existing file untouched.
    if (auto failure = SupportFolder::keepDamagedCopyBeforeWriting(fileURL_, keepCopyBeforeWriting_, logger_, "zones.store"))
        return std::unexpected(*failure);
    json document = json::array();
    for (const auto& zone : zones_) {
        json object{
            {"path", zone.path},
            {"label", zone.label},
            {"categoryRaw", std::string(rawValue(zone.category))},
            {"monitoringRaw", std::string(rawValue(zone.monitoring))},
        };
        if (zone.lastAccess) {
            // JSON cannot hold NaN or infinity. Returning here, before the write, keeps the zones
            // already on disk.
            if (!std::isfinite(*zone.lastAccess)) {
                logger_.error("[zones.store] échec d'écriture : {}", {pub("date de dernier accès non représentable")});
                return std::unexpected(Localized::string("date de dernier accès non représentable"));
            }
            object["lastAccessEpoch"] = *zone.lastAccess;
        }
        document.push_back(std::move(object));
    }
    // Keys come out sorted: the JSON objects keep them in order.
    const std::string bytes = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (auto written = SupportFolder::write(fileURL_, bytes); !written) {
        logger_.error("[zones.store] échec d'écriture : {}", {pub(written.error())});
        return std::unexpected(written.error());
    }
    logger_.notice("[zones.store] {} zone(s) écrite(s) sur disque", {pub(zones_.size())});
    return {};
}

// The shared list carries category and level as raw texts; one that is not recognised falls back
// as it does for zones read from the file, to personal and observe.
std::vector<SensitiveZone> SensitiveZonesStore::defaultZones() {
    // The daemon watches the same list until this one is written.
    std::vector<SensitiveZone> zones;
    for (const auto& stored : DefaultZones::forHome(Paths::home())) {
        SensitiveZone zone;
        zone.path = stored.path;
        zone.label = stored.label;
        zone.category = fromRawValue<SensitiveZone::Category>(stored.categoryRaw).value_or(SensitiveZone::Category::personal);
        zone.monitoring =
            fromRawValue<SensitiveZone::Monitoring>(stored.monitoringRaw).value_or(SensitiveZone::Monitoring::observe);
        zones.push_back(std::move(zone));
    }
    return zones;
}

}  // namespace quorrin
