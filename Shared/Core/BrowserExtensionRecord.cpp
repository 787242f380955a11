/*
 * Gives a browser extension record its id, its hash and its JSON and dictionary forms. One tuple
 * of fields drives the conversions both ways and says for each field whether it may be omitted,
 * may be missing from a message or is not sent at all.
 */
#include "Shared/Core/BrowserExtensionRecord.hpp"

#include "Shared/Core/Hashing.hpp"
#include "Shared/Core/RecordFields.hpp"

namespace quorrin {

// The browser is part of the id, so one extension in two browsers gives two ids, such as
// "chrome|abc" and "brave|abc". The profiles are not: records that differ only there share an id
// but compare unequal.
std::string BrowserExtensionRecord::id() const { return browserId + "|" + extensionId; }

std::size_t BrowserExtensionRecord::hashValue() const {
    // Takes in the same fields that operator== compares, so equal records hash alike.
    return hashFields(extensionId, name, version, browserId, browserDisplayName, manifestPath, aiKeywords, profiles,
                      hostPermissions, permissions, author);
}

namespace {

using R = BrowserExtensionRecord;
// The author stays with the daemon's scans; the app needs only an extension's name and browser.
constexpr auto extensionFields = std::make_tuple(
    record_fields::field("extensionId", &R::extensionId).mayLackInMessages(),
    record_fields::field("name", &R::name),
    record_fields::field("version", &R::version),
    record_fields::field("browserId", &R::browserId).mayLackInMessages(),
    record_fields::field("browserDisplayName", &R::browserDisplayName),
    record_fields::field("manifestPath", &R::manifestPath).mayLackInMessages(),
    record_fields::field("aiKeywords", &R::aiKeywords).mayLackInMessages(),
    record_fields::field("profiles", &R::profiles).omittedWhenEmpty().mayLackInMessages(),
    record_fields::field("hostPermissions", &R::hostPermissions).omittedWhenEmpty().mayLackInMessages(),
    record_fields::field("permissions", &R::permissions).omittedWhenEmpty().mayLackInMessages(),
    record_fields::field("author", &R::author).notSent());

}  // namespace

nlohmann::json BrowserExtensionRecord::toJSON() const { return record_fields::toJSON(*this, extensionFields); }
std::optional<BrowserExtensionRecord> BrowserExtensionRecord::fromJSON(const nlohmann::json& json) {
    return record_fields::fromJSON<BrowserExtensionRecord>(json, extensionFields);
}
// The author is not sent, so a record that has one does not equal its copy read back through from.
PlistValue::Dictionary BrowserExtensionRecord::dictionary() const {
    return record_fields::dictionary(*this, extensionFields);
}
std::optional<BrowserExtensionRecord> BrowserExtensionRecord::from(const PlistValue& dictionary) {
    return record_fields::fromDictionary<BrowserExtensionRecord>(dictionary, extensionFields);
}

}  // namespace quorrin
