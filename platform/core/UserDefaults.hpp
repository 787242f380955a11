#pragma once
// Stand-in for user defaults: one JSON file per domain under
// $HOME/Library/Preferences/<domain>.json, rewritten atomically on every change.
// Values are property-list values; data values are stored base64 and dates as
// {"$date": seconds} so they read back as the same type.
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

class UserDefaults {
public:
    // `folder` empty means $HOME/Library/Preferences.
    explicit UserDefaults(std::string domain, std::string folder = {});
    // The app's domain "fr.quorrin.app".
    static UserDefaults& standard();

    std::optional<PlistValue> value(const std::string& key) const;
    // False when the file could not be written; the value is kept in memory either way.
    bool set(const std::string& key, PlistValue value);
    bool remove(const std::string& key);
    // Re-reads the file (another process may have written it).
    void reload();
    const std::string& path() const { return path_; }

private:
    std::string domain_;
    std::string path_;
    mutable std::mutex lock_;
    PlistValue::Dictionary values_;
    bool write() const;
};

}  // namespace quorrin
