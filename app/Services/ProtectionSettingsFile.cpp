#include "app/Services/ProtectionSettingsFile.hpp"

#include <nlohmann/json.hpp>

#include "Shared/Scan/AIAppCatalog.hpp"
#include "app/Services/AppNotificationCenter.hpp"
#include "app/Services/SupportFolder.hpp"
#include "platform/core/AtomicFile.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/Paths.hpp"
#include "Shared/Core/TextServices.hpp"

namespace quorrin {

namespace {

using json = nlohmann::json;

// The whole file as an object; anything else (missing, unreadable, not JSON, not an
// object) gives an empty object.
json readObject(const std::string& url) {
    auto bytes = SupportFolder::read(url);
    if (!bytes) return json::object();
    json root = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (!root.is_object()) return json::object();
    return root;
}

std::optional<bool> booleanAt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

}  // namespace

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

void writeObject(const std::string& url, const json& object, const ProtectionSettingsFile::Poster& post) {
    std::string bytes;
    try {
        // Pretty-printed; nlohmann::json keeps object keys sorted at every level.
        bytes = object.dump(2);
    } catch (const json::exception&) {
        return;  // not serialisable (invalid UTF-8 in a text): nothing written, nothing posted
    }
    bytes.push_back('\n');
    // Creates the folder and its parents; a failed write leaves the old file in place.
    (void)AtomicFile::write(url, bytes, 0644);
    if (post)
        post(ProtectionSettingsFile::didChange, url);
    else
        AppNotificationCenter::defaultCenter().postLater(ProtectionSettingsFile::didChange, url);
}

}  // namespace

bool ProtectionSettingsFile::isEnabled() const { return booleanAt(readObject(url_), "enabled").value_or(false); }

void ProtectionSettingsFile::setEnabled(bool on) const {
    json object = readObject(url_);
    bool current = booleanAt(object, "enabled").value_or(false);
    if (current == on && !object.empty()) return;
    object["enabled"] = on;
    writeObject(url_, object, post_);
}

std::optional<bool> ProtectionSettingsFile::ask() const { return booleanAt(readObject(url_), "ask"); }

void ProtectionSettingsFile::setAsk(bool on) const {
    json object = readObject(url_);
    if (booleanAt(object, "ask") == on) return;
    object["ask"] = on;
    writeObject(url_, object, post_);
}

std::vector<ProtectionSettingsFile::Exception> ProtectionSettingsFile::exceptions(double now) const {
    json object = readObject(url_);
    std::vector<Exception> out;
    auto it = object.find("exceptions");
    if (it == object.end() || !it->is_array()) return out;
    for (const auto& element : *it)
        if (!element.is_object()) return out;
    for (const auto& element : *it) {
        auto tool = element.find("tool");
        auto path = element.find("path");
        if (tool == element.end() || !tool->is_string() || path == element.end() || !path->is_string()) continue;
        std::optional<double> until;
        if (auto u = element.find("until"); u != element.end() && u->is_number()) until = u->get<double>();
        if (until && *until <= now) continue;
        out.push_back({tool->get<std::string>(), path->get<std::string>(), until});
    }
    return out;
}

void ProtectionSettingsFile::save(const std::vector<Exception>& list) const {
    json object = readObject(url_);
    json array = json::array();
    for (const auto& e : list) {
        json entry = {{"tool", e.tool}, {"path", e.path}};
        if (e.until) entry["until"] = *e.until;
        array.push_back(std::move(entry));
    }
    object["exceptions"] = std::move(array);
    writeObject(url_, object, post_);
}

void ProtectionSettingsFile::allow(const std::string& tool, const std::string& zone, std::optional<double> until,
                                   double now) const {
    auto list = exceptions(now);
    std::erase_if(list, [&](const Exception& e) { return e.tool == tool && e.path == zone; });
    list.push_back({tool, zone, until});
    save(list);
}

void ProtectionSettingsFile::remove(const Exception& exception) const {
    remove(exception, Clock::live().wallNow());
}

void ProtectionSettingsFile::remove(const Exception& exception, double now) const {
    auto list = exceptions(now);
    std::erase(list, exception);
    save(list);
}

std::optional<std::string> ProtectionSettingsFile::tool(const std::string& name) {
    for (const auto& entry : AIAppCatalog::entries())
        if (entry.name == name) return entry.bundleIdentifier;
    return std::nullopt;
}

std::string ProtectionSettingsFile::expandingTilde(const std::string& path) {
    if (path == "~") return Paths::home();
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
        if (!inside && !z.empty()) {
            const std::string prefix = z.ends_with('/') ? z : z + "/";
            inside = target.starts_with(prefix);
        }
        if (!inside) continue;
        const std::size_t length = TextServices::characterCount(z);
        if (!best || length > bestLength) {
            best = i;
            bestLength = length;
        }
    }
    if (!best) return std::nullopt;
    return zones[*best];
}

}  // namespace quorrin
