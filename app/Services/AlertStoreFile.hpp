#pragma once
// Reading and writing the alert stores' files: the whole value as compact JSON, read at
// construction (a missing or unreadable file gives nothing; records that cannot be read
// are skipped), written atomically after the support folder is made. A file that was not
// read whole is copied aside before the first write over it. A failed write is logged
// under the store's tag.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/Services/SupportFolder.hpp"
#include "platform/core/Log.hpp"

namespace quorrin::AlertStoreFile {

// `damaged` tells whether the file is there but was not read whole.
template <typename Value>
std::optional<Value> read(const std::string& file, const Logger& logger, std::string_view tag, bool& damaged) {
    damaged = false;
    if (!SupportFolder::exists(file)) return std::nullopt;
    damaged = true;
    auto bytes = SupportFolder::read(file);
    if (!bytes) return std::nullopt;
    const auto document = nlohmann::json::parse(*bytes, nullptr, false);
    if (document.is_discarded()) {
        logger.error("[" + std::string(tag) + "] fichier illisible : ignoré, gardé de côté à la prochaine écriture");
        return std::nullopt;
    }
    std::size_t skipped = 0;
    auto value = Value::fromJSON(document, &skipped);
    if (!value)
        logger.error("[" + std::string(tag) + "] fichier illisible : ignoré, gardé de côté à la prochaine écriture");
    else if (skipped > 0)
        logger.error("[" + std::string(tag) + "] {} enregistrement(s) illisible(s) ignoré(s) ; les autres sont gardés",
                     {pub(skipped)});
    damaged = !value || skipped > 0;
    return value;
}

// `keepCopy`: the file on disk was not read whole; it is copied aside first (and the flag
// cleared once that is done).
template <typename Value>
bool write(const Value& value, const std::string& file, const Logger& logger, std::string_view tag,
           bool& keepCopy) {
    std::string failure;
    if (SupportFolder::keepDamagedCopyBeforeWriting(file, keepCopy, logger, tag)) return false;
    if (!SupportFolder::ensureFor(file)) {
        failure = "dossier de support impossible à créer";
    } else if (auto encoded = value.toJSON(); !encoded) {
        failure = "date non représentable";
    } else if (auto written = SupportFolder::write(
                   file, encoded->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
               !written) {
        failure = written.error();
    } else {
        return true;
    }
    logger.error("[" + std::string(tag) + "] échec d'écriture : {}", {pub(failure)});
    return false;
}

}  // namespace quorrin::AlertStoreFile
