/*
 * Keeps one domain's values in memory over a JSON file. Both reload() and change() take the file's
 * values as the base and replay the unsaved changes on top; change() then writes the whole result
 * and forgets those changes only if the write succeeded. The typed getters go through value(),
 * which copies under the lock. readFile() and write() do not lock: their callers already hold it.
 */
#include "platform/core/UserDefaults.hpp"


#include <nlohmann/json.hpp>

#include "platform/core/AtomicFile.hpp"
#include "platform/core/Log.hpp"
#include "platform/core/Paths.hpp"
#include "platform/core/PlistJSON.hpp"
#include "platform/core/SafeFile.hpp"

namespace quorrin {

namespace {
const Logger& logger() {
    static const Logger instance("fr.quorrin.platform", "defaults");
    return instance;
}
}  // namespace

UserDefaults::UserDefaults(std::string domain, std::string folder) : domain_(std::move(domain)) {
    bool named = !domain_.empty() && domain_ != "." && domain_ != ".." && domain_.find('/') == std::string::npos &&
                 domain_.find('\0') == std::string::npos;
    if (folder.empty()) folder = Paths::preferencesFolder();
    // Also left empty when no preferences folder is found; readFile() then gives nothing and
    // write() fails.
    if (named && !folder.empty()) path_ = folder + "/" + domain_ + ".json";
    reload();
}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults("fr.quorrin.app");
    return defaults;
}

// Nothing means no usable file, which differs from an empty dictionary: change() then keeps the
// values in memory as its base, while reload() starts from none.
std::optional<PlistValue::Dictionary> UserDefaults::readFile() const {
    if (path_.empty()) return std::nullopt;
    // The domain's own file: never a FIFO or device waited on, never through a final link.
    auto file = SafeFile::read(path_, SafeFileOptions{kMaxFileBytes, false});
    if (!file.ok()) {
        if (file.status != SafeFile::Status::absent)
            logger().error("[defaults] {} ignoré : {}", {pub(path_), pub(file.reason)});
        return std::nullopt;
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
    auto j = nlohmann::json::parse(file.bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto v = PlistJSON::fromJSON(j);
    if (!v || !v->dictionary()) return std::nullopt;
    return std::move(*v->dictionary());
}

void UserDefaults::reload() {
    std::lock_guard g(lock_);
    values_ = readFile().value_or(PlistValue::Dictionary{});
    // Unsaved changes win over the file: if it holds a=1 and a=2 is pending after a failed write,
    // a reads 2.
    for (const auto& [k, v] : pending_) {
        if (v) values_[k] = *v;
        else values_.erase(k);
    }
}

std::optional<PlistValue> UserDefaults::value(const std::string& key) const {
    std::lock_guard g(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = value(key);
    // A value of another type reads as nothing, like a missing key.
    return v && v->string() ? std::optional(*v->string()) : std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto v = value(key);
    return v ? v->boolean() : std::nullopt;
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto v = value(key);
    return v ? v->int64() : std::nullopt;
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto v = value(key);
    return v ? v->number() : std::nullopt;
}

PlistValue::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard g(lock_);
    return values_;
}

bool UserDefaults::set(const std::string& key, PlistValue value) {
    // A value the file cannot hold (a date that is not a finite number) is refused, not
    // written as something else.
    if (!PlistJSON::representable(value)) {
        logger().error("[defaults] valeur refusée pour {} : date non finie", {pub(key)});
        return false;
    }
    return change(key, std::move(value));
}

bool UserDefaults::remove(const std::string& key) { return change(key, std::nullopt); }

bool UserDefaults::change(const std::string& key, std::optional<PlistValue> value) {
    std::lock_guard g(lock_);
    // Start from the file as it is now, when it reads; a broken or missing file leaves the
    // values in memory as the base.
    if (auto disk = readFile()) values_ = std::move(*disk);
    // One entry per key: a newer change replaces an unsaved older one, and an empty optional
    // records a removal.
    pending_[key] = std::move(value);
    for (const auto& [k, v] : pending_) {
        if (v) values_[k] = *v;
        else values_.erase(k);
    }
    if (!write()) return false;
    pending_.clear();
    return true;
}

bool UserDefaults::write() const {
    if (path_.empty()) return false;
    // With the replace handler, bytes that are not valid UTF-8 become U+FFFD; the default handler
    // would throw out of dump().
    std::string text = PlistJSON::toJSON(PlistValue(values_)).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    return AtomicFile::write(path_, text + "\n");
}

}  // namespace quorrin
