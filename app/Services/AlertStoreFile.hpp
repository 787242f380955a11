#pragma once
// Reading and writing the alert stores' files: the whole value as compact JSON, read at
// construction (a missing or unreadable file gives nothing), written atomically after the
// support folder is made. A failed write is logged under the store's tag.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/Services/SupportFolder.hpp"
#include "platform/core/Log.hpp"

namespace quorrin::AlertStoreFile {

template <typename Value>
std::optional<Value> read(const std::string& file) {
    auto bytes = SupportFolder::read(file);
    if (!bytes) return std::nullopt;
    const auto document = nlohmann::json::parse(*bytes, nullptr, false);
    if (document.is_discarded()) return std::nullopt;
    return Value::fromJSON(document);
}

template <typename Value>
bool write(const Value& value, const std::string& file, const Logger& logger, std::string_view tag) {
    std::string failure;
    if (!SupportFolder::ensure()) {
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
