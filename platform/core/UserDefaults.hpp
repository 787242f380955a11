#pragma once
// Stand-in for user defaults: one JSON file per domain under
// the preferences folder (Paths: $XDG_CONFIG_HOME/quorrin/<domain>.json), rewritten atomically on every change (temporary
// file in the same folder, flushed, renamed over). Values are property-list values in the
// JSON form of PlistJSON, so integers, reals, booleans, data and dates read back as the
// same types.
//
// Reading is lenient (the file is read with SafeFile: no FIFO waited on, no final link
// followed, at most kMaxFileBytes): a missing or broken file reads as no values, and a broken file is
// left as it is until the next set() or remove() rewrites it. Each change is merged into
// what is on disk at that moment (other keys written meanwhile by another process or
// another instance are kept); a change whose write failed stays in memory and is written
// again with the next successful change.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

class UserDefaults {
public:
    // `folder` empty means Paths::preferencesFolder(). A domain that is empty, "." / "..",
    // or holds "/" names no file: its values live in memory only and set() returns false.
    explicit UserDefaults(std::string domain, std::string folder = {});
    // The app's domain "fr.quorrin.app".
    static UserDefaults& standard();

    std::optional<PlistValue> value(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    std::optional<double> number(const std::string& key) const;
    PlistValue::Dictionary dictionaryRepresentation() const;

    // Largest file read.
    static constexpr std::size_t kMaxFileBytes = 8u * 1024u * 1024u;

    // False when the file could not be written; the value is kept in memory either way.
    // A value with a date that is not a finite number is refused (false, nothing kept).
    bool set(const std::string& key, PlistValue value);
    bool remove(const std::string& key);
    // Re-reads the file (another process may have written it).
    void reload();
    const std::string& domain() const { return domain_; }
    const std::string& path() const { return path_; }

private:
    std::string domain_;
    std::string path_;
    mutable std::mutex lock_;
    PlistValue::Dictionary values_;
    // Changes not yet on disk (a value, or nothing for a removal).
    std::map<std::string, std::optional<PlistValue>> pending_;
    std::optional<PlistValue::Dictionary> readFile() const;
    bool change(const std::string& key, std::optional<PlistValue> value);
    bool write() const;
};

}  // namespace quorrin
