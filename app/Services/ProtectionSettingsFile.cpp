/*
 * Reads and changes the JSON object that holds the Protection switch, the "ask" flag and the list
 * of exceptions. Queries go through `readObject`, where an unreadable file counts as empty;
 * changes go through `readForChange`, which reports why it failed so that the change stops before
 * `writeObject`. `allow` and `remove` take the current list from `exceptions`, edit it and hand it
 * to `save`, which reads the file again and merges in the entries it cannot decode. The last
 * functions are plain text matching, from a tool name to its identifier and from a path to its
 * zone.
 */
#include "app/Services/ProtectionSettingsFile.hpp"

#include "Shared/Core/AIToolCatalog.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Shared/EndpointSecurity/ESQuestion.hpp"
#include "Shared/Scan/AIAppCatalog.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/AppNotificationCenter.hpp"
#include "app/Services/SupportFolder.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Paths.hpp"
#include "Shared/Core/TextServices.hpp"

namespace quorrin {

namespace {

using json = nlohmann::json;

const Logger& logger() {
    static const Logger log("fr.quorrin.app", "protection.settings");
    return log;
}

// The whole file as an object for a change: a missing file gives an empty object; a file
// that cannot be read, is not JSON or is not an object gives the reason, and nothing may
// be written over it.
std::expected<json, std::string> readForChange(const std::string& url) {
    if (!SupportFolder::exists(url)) return json::object();
    auto bytes = SupportFolder::read(url);
    if (!bytes) return std::unexpected(std::string("le fichier des réglages de Protection est illisible"));
    // An empty file holds nothing to lose.
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
    // With exceptions off, invalid JSON comes back as a discarded value, which is not an object
    // either: broken text and a valid array or number are both refused by the next test.
    json root = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return std::unexpected(std::string("le fichier des réglages de Protection est endommagé"));
    return root;
}

// The whole file as an object for a query; anything unreadable gives an empty object.
json readObject(const std::string& url) { return readForChange(url).value_or(json::object()); }

// A value of another type counts as absent: "enabled": "true" or 1 gives none, so each caller's
// default applies.
std::optional<bool> booleanAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<ProtectionSettingsFile::Exception> decodeException(const json& element) {
    auto entry = ESProtectionSettings::ExceptionEntry::decode(element);
    if (!entry) return std::nullopt;
    return ProtectionSettingsFile::Exception{std::move(*entry)};
}

}  // namespace

// The separator keeps pairs apart that would join to the same text: "ab" with "c" and "a" with
// "bc". The string holds a zero byte, so it must not pass through a C string, which would end
// after the tool.
std::string ProtectionSettingsFile::Exception::id() const {
    std::string out = tool;
    out.push_back('\0');
    out += path;
    return out;
}

std::string ProtectionSettingsFile::Exception::toolName() const {
    for (const auto& entry : AIAppCatalog::entries())
        if (entry.bundleIdentifier == tool) return entry.name;
    return tool;
}

ProtectionSettingsFile::ProtectionSettingsFile(std::string url, Poster post)
    : url_(std::move(url)), post_(std::move(post)) {}

const ProtectionSettingsFile& ProtectionSettingsFile::standard() {
    static const ProtectionSettingsFile file(SupportFolder::file("protection.json"));
    return file;
}

namespace {

ProtectionSettingsFile::Result writeObject(const std::string& url, const json& object,
                                           const ProtectionSettingsFile::Poster& post) {
    std::string bytes;
    // `dump` throws on text that is not valid UTF-8. The text is built whole before the file is
    // touched, so this failure changes nothing on disk.
    try {
        // Pretty-printed; nlohmann::json keeps object keys sorted at every level.
        bytes = object.dump(2);
    } catch (const json::exception&) {
        return std::unexpected(std::string("texte non représentable (UTF-8 invalide)"));
    }
    bytes.push_back('\n');
    // Creates the folder and its parents; a failed write leaves the old file in place.
    if (auto written = SupportFolder::write(url, bytes); !written) {
        logger().error("[protection.settings] échec d'écriture : {}", {pub(written.error())});
        return std::unexpected(written.error());
    }
    // A given `post` is called right here, before the change returns to its caller; its listeners
    // therefore run inside the change. The default centre is used only when none was given.
    if (post)
        post(ProtectionSettingsFile::didChange, url);
    else
        AppNotificationCenter::defaultCenter().postLater(ProtectionSettingsFile::didChange, url);
    return {};
}

ProtectionSettingsFile::Result refused(const std::string& reason) {
    logger().error("[protection.settings] rien n'est écrit : {}", {pub(reason)});
    return std::unexpected(reason);
}

}  // namespace

bool ProtectionSettingsFile::isEnabled() const { return booleanAt(readObject(url_), "enabled").value_or(false); }

ProtectionSettingsFile::Result ProtectionSettingsFile::setEnabled(bool on) const {
    auto object = readForChange(url_);
    if (!object) return refused(object.error());
    bool current = booleanAt(*object, "enabled").value_or(false);
    // An absent key already reads as off, so switching off writes nothing when the object has
    // other keys. An empty object is written all the same: the first "off" leaves a file with
    // "enabled" set to false.
    if (current == on && !object->empty()) return {};
    (*object)["enabled"] = on;
    return writeObject(url_, *object, post_);
}

std::optional<bool> ProtectionSettingsFile::ask() const { return booleanAt(readObject(url_), "ask"); }

ProtectionSettingsFile::Result ProtectionSettingsFile::setAsk(bool on) const {
    auto object = readForChange(url_);
    if (!object) return refused(object.error());
    // An absent or non-boolean "ask" equals neither value, so the first choice is written out even
    // when it is true.
    if (booleanAt(*object, "ask") == on) return {};
    (*object)["ask"] = on;
    return writeObject(url_, *object, post_);
}

std::vector<ProtectionSettingsFile::Exception> ProtectionSettingsFile::exceptions(double now) const {
    json object = readObject(url_);
    std::vector<Exception> out;
    auto it = object.find("exceptions");
    if (it == object.end() || !it->is_array()) return out;
    std::size_t skipped = 0;
    for (const auto& element : *it) {
        auto exception = decodeException(element);
        if (!exception) {
            ++skipped;
            continue;
        }
        // The end is exclusive: an exception until 4600 still counts at 4599 and is gone at 4600.
        // One without an end never expires.
        if (exception->until && *exception->until <= now) continue;
        out.push_back(std::move(*exception));
    }
    if (skipped > 0) logger().notice("[protection.settings] {} exception(s) mal formée(s) ignorée(s)", {pub(skipped)});
    return out;
}

// `list` replaces every entry that can be decoded, so it must come from `exceptions`: a readable
// entry left out of it is deleted. Undecodable entries are written first, then `list` in its
// order.
ProtectionSettingsFile::Result ProtectionSettingsFile::save(const std::vector<Exception>& list) const {
    auto object = readForChange(url_);
    if (!object) return refused(object.error());
    json array = json::array();
    if (auto it = object->find("exceptions"); it != object->end() && !it->is_null()) {
        if (!it->is_array()) return refused("la liste des exceptions est endommagée");
        // Entries this version cannot read stay as they are; readable ones are rewritten
        // from `list` below, the expired ones left out.
        for (const auto& element : *it)
            if (!decodeException(element)) array.push_back(element);
    }
    for (const auto& e : list) {
        array.push_back(e.encode());
    }
    (*object)["exceptions"] = std::move(array);
    return writeObject(url_, *object, post_);
}

ProtectionSettingsFile::Result ProtectionSettingsFile::allow(const std::string& tool, const std::string& zone,
                                                             std::optional<double> until, double now,
                                                             ESGrantScope scope) const {
    // An unreadable file gives an empty list here, but `save` reads it again and refuses, so the
    // new permission never overwrites it.
    auto list = exceptions(now);
    const Exception given{{tool, zone, until, scope}};
    // Whether `a` lets through everything `b` does, for as long.
    const auto coversWhole = [](const Exception& a, const Exception& b) {
        // All of `b`'s operations must be among `a`'s, and `a` must end no earlier. For equal
        // scopes, an end of 5000 covers one of 4600 but not the reverse; no end covers both, and
        // is covered only by no end.
        const ESOperations wanted = operationsOf(b.scope);
        return a.tool == b.tool && a.path == b.path && (operationsOf(a.scope) & wanted) == wanted &&
               (!a.until || (b.until && *a.until >= *b.until));
    };
    if (std::none_of(list.begin(), list.end(), [&](const Exception& e) { return coversWhole(e, given); })) {
        std::erase_if(list, [&](const Exception& e) { return coversWhole(given, e); });
        list.push_back(given);
    }
    return save(list);
}

std::string ProtectionSettingsFile::scopeText(ESGrantScope scope) {
    switch (scope) {
        case ESGrantScope::read: return Localized::string("lecture seule");
        case ESGrantScope::write: return Localized::string("lecture et écriture");
        case ESGrantScope::all: return Localized::string("tout, suppressions comprises");
    }
    return Localized::string("lecture seule");
}

ProtectionSettingsFile::Result ProtectionSettingsFile::remove(const Exception& exception) const {
    return remove(exception, Clock::live().wallNow());
}

// An exception that has expired by `now` is not in the list and matches nothing, yet it still
// leaves the file, since `save` writes back only the listed ones.
ProtectionSettingsFile::Result ProtectionSettingsFile::remove(const Exception& exception, double now) const {
    auto list = exceptions(now);
    std::erase(list, exception);
    return save(list);
}

std::optional<std::string> ProtectionSettingsFile::tool(const std::string& name) {
    // The catalogue is searched for what `currentName` returns, not for `name` itself.
    const std::string_view current = AIToolCatalog::currentName(name);
    for (const auto& entry : AIAppCatalog::entries())
        if (entry.name == current) return entry.bundleIdentifier;
    return std::nullopt;
}

std::string ProtectionSettingsFile::expandingTilde(const std::string& path) {
    if (path == "~") return Paths::home();
    // Dropping only the "~" keeps the slash, so "~/Documents" becomes the home folder followed by
    // "/Documents". A form such as "~other/x" is left as it is.
    if (path.starts_with("~/")) return Paths::home() + path.substr(1);
    return path;
}

std::optional<std::string> ProtectionSettingsFile::zone(const std::string& path, const std::vector<std::string>& zones) {
    const std::string target = expandingTilde(path);
    std::optional<std::size_t> best;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const std::string z = expandingTilde(zones[i]);
        bool inside = target == z;
        // The slash makes the match stop at a folder boundary: "/a/b" contains "/a/b/c" but not
        // "/a/bc". An empty zone is passed over, as its prefix would be "/" and match every
        // absolute path.
        if (!inside && !z.empty()) {
            const std::string prefix = z.ends_with('/') ? z : z + "/";
            inside = target.starts_with(prefix);
        }
        if (!inside) continue;
        const std::size_t length = TextServices::characterCount(z);
        // For "/a/b/c", zone "/a" has length 2 and "/a/b" length 4, so the inner one wins in
        // either order. The strict comparison keeps the earlier of two equal lengths.
        if (!best || length > bestLength) {
            best = i;
            bestLength = length;
        }
    }
    if (!best) return std::nullopt;
    return zones[*best];
}

}  // namespace quorrin
