#pragma once
// Which contents of a user's settings files a rule set was built from. The daemon sends,
// with each rule set, the SHA-256 of the "protection.json" and "sensitive-zones.json"
// contents it used; the extension installs the rules only when those are the contents it
// accepted (written by the user, not by an AI tool). Contents that could not be read have
// the empty digest.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/PlistValue.hpp"

namespace quorrin {

struct ESSettingsDigest {
    // Keys added to the rules' dictionary.
    static constexpr const char* protectionKey = "settingsDigest";
    static constexpr const char* zonesKey = "zonesDigest";

    // Lower-case hex SHA-256 of the contents; empty for none.
    static std::string of(const std::optional<std::string>& contents);
    static std::string of(std::string_view contents);
    static std::string of(const std::string& contents) { return of(std::string_view(contents)); }

    // The digest a rules dictionary carries under `key`, when it carries one as text.
    static std::optional<std::string> in(const PlistValue& dictionary, const char* key);
};

}  // namespace quorrin
