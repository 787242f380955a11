#pragma once
// A user's Protection settings, read from "protection.json" in
// the settings folder ("~/.config/quorrin/"), and the rules they give.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Shared/EndpointSecurity/ESProtectionRules.hpp"

namespace quorrin {

struct ESProtectionSettings {
    static constexpr const char* fileName = "protection.json";

    // One entry of "exceptions", as the app writes it and every program reads it: a lasting
    // permission of one AI tool in one zone, until an instant or without end, within its
    // scope (reads; reads and writes; everything).
    struct ExceptionEntry {
        std::string tool;              // catalogue bundle identifier of the tool
        std::string path;              // the zone's folder, as written ("~/…" or absolute)
        std::optional<double> until;   // seconds since 1970; none: without end
        ESGrantScope scope = ESGrantScope::all;  // "readOnly" and "scope" (keptScopeOf)
        bool operator==(const ExceptionEntry&) const = default;

        // Nothing when the element is not an object with a text "tool" and "path". A
        // "readOnly" that is anything but a plain false reads as true, and a "scope" that is
        // not a known word as reads: a damaged value grants less.
        static std::optional<ExceptionEntry> decode(const nlohmann::json& element);
        nlohmann::json encode() const;
        // The rules' exception, every field carried ("until" none: the distant future).
        ESProtectionRules::Exception rule() const;
    };

    bool enabled = false;
    std::optional<std::vector<std::string>> paths;
    double lease = 120;  // seconds, 10…600
    std::vector<std::string> trusted;
    std::vector<ESProtectionRules::Exception> exceptions;
    bool ask = false;

    bool operator==(const ESProtectionSettings&) const = default;

    ESProtectionSettings() = default;
    // From the file's whole contents, or nothing when it could not be read. Never fails:
    // malformed contents give the defaults, a mistyped key its field's default.
    explicit ESProtectionSettings(const std::optional<std::string>& data);
    // Reads the file with safeReadFile (no symbolic link followed, regular file of at most
    // 8 MiB, no blocking); any other file counts as unreadable.
    static ESProtectionSettings read(const std::string& path);

    // The paths, as written, of the zones that Protection guards ("monitoringRaw" "Bloquer")
    // in the contents of "sensitive-zones.json"; nothing from contents that are no array.
    static std::vector<std::string> blockingZones(std::string_view zonesFile);

    // A path to use in the rules for a folder, or nothing to leave the folder out.
    using Resolver = std::function<std::optional<std::string>(const std::string&)>;

    // The rules these settings give: `off` when disabled; otherwise the folders of `paths`
    // (or `blockZones` without it) and `guarded`, through `resolve`, valid for `lease`;
    // `journalFile` where the journal is not beside `policyFile`.
    ESProtectionRules rules(const std::vector<std::string>& blockZones, const std::vector<std::string>& guarded,
                            const std::optional<std::string>& home, const std::optional<std::string>& policyFile,
                            const Resolver& resolve, double now,
                            const std::optional<std::string>& journalFile = std::nullopt) const;
};

}  // namespace quorrin
