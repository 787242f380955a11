#pragma once
// Turning AI tools' MCP configurations into server records: JSON servers containers (with
// the Claude Code per-project sections) and desktop-extension manifests with their
// settings. Pure functions: nothing here reads files, logs or fails.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/Core/MCPServerRecord.hpp"

namespace quorrin {

class MCPConfigParser {
public:
    // A JSON value as the configurations hold it; numbers are doubles.
    struct JSONValue {
        enum class Kind { string, array, boolean, number, object, null };
        Kind kind = Kind::null;
        std::string string;
        std::vector<JSONValue> array;
        bool boolean = false;
        double number = 0;
        std::map<std::string, JSONValue> object;

        // Reading never fails.
        static JSONValue from(const nlohmann::json& json);
        // Strings as they are, booleans and numbers as text, arrays flattened in order;
        // objects and null give nothing.
        std::vector<std::string> renderedStrings() const;
        // renderedStrings joined with one space.
        std::string renderedScalar() const;

        bool operator==(const JSONValue&) const = default;
    };

    // One server entry of a JSON configuration. Fields that are missing or mistyped are
    // absent; an entry never fails.
    struct LegacyServerEntry {
        std::optional<std::string> command;
        std::optional<std::vector<std::string>> args;
        std::optional<std::map<std::string, std::string>> env;
        std::optional<std::string> url;        // "url", else "httpUrl", else "serverUrl"
        std::optional<std::string> transport;  // "transport", else "type"

        static LegacyServerEntry from(const nlohmann::json& entry);
        MCPServerRecord toRecord(const std::string& name, const std::string& sourceAppBundleId,
                                 const std::string& sourceConfigPath) const;
        bool operator==(const LegacyServerEntry&) const = default;
    };

    // "HTTP" / "stdio (local)" without an explicit transport; otherwise the known words
    // mapped (case-insensitively) and any other text kept as written.
    static std::string inferTransport(const std::optional<std::string>& explicitTransport, bool hasURL);

    // The records of one servers container, sorted by server name; nothing for a missing or
    // non-object container. Non-object entries are skipped.
    static std::vector<MCPServerRecord> records(const nlohmann::json* container, const std::string& nameSuffix,
                                                const std::string& sourceAppBundleId,
                                                const std::string& sourceConfigPath);
    // The servers under `serversKey`; nothing when the bytes are not a JSON(C) object.
    static std::optional<std::vector<MCPServerRecord>> parseServers(std::string_view bytes,
                                                                    const std::string& sourceAppBundleId,
                                                                    const std::string& sourceConfigPath,
                                                                    const std::string& serversKey);
    // The Claude Code file: top-level servers, then each project's servers suffixed with
    // " (<last component of the project folder>)", projects in key order.
    static std::optional<std::vector<MCPServerRecord>> parseClaudeCode(std::string_view bytes,
                                                                       const std::string& sourceAppBundleId,
                                                                       const std::string& sourceConfigPath);

    // ---- Desktop extensions ----

    struct ExtensionManifest {
        std::string name;
        std::optional<std::string> displayName;
        std::optional<std::string> serverType;
        std::optional<std::string> entryPoint;
        std::optional<std::string> command;
        std::optional<std::vector<std::string>> args;
        std::optional<std::map<std::string, std::string>> env;

        // Strict JSON; nothing when a required key is missing or any known key is mistyped.
        static std::optional<ExtensionManifest> from(std::string_view bytes);
    };

    struct ExtensionSettings {
        bool isEnabled = true;
        std::map<std::string, JSONValue> userConfig;

        // Enabled with no values when the bytes are missing or not a JSON object.
        static ExtensionSettings from(const std::optional<std::string_view>& bytes);
    };

    struct ExtensionParse {
        struct Disabled {
            std::string name;
            bool operator==(const Disabled&) const = default;
        };
        struct Broken {
            bool operator==(const Broken&) const = default;
        };
        std::variant<MCPServerRecord, Disabled, Broken> value;
        // False when a bound of the expansion below left placeholders as written or dropped
        // arguments or environment entries: the record is not the command line that runs.
        bool complete = true;

        const MCPServerRecord* record() const { return std::get_if<MCPServerRecord>(&value); }
        const Disabled* disabled() const { return std::get_if<Disabled>(&value); }
        bool isBroken() const { return std::holds_alternative<Broken>(value); }
        bool operator==(const ExtensionParse&) const = default;
    };

    static ExtensionParse parseExtension(const std::optional<std::string_view>& manifestData,
                                         const std::optional<std::string_view>& settingsData,
                                         const std::string& dirname, const std::string& configPath,
                                         const std::string& sourceAppBundleId);

    // Most bytes the placeholders of one text may insert, and of one record in all, and most
    // arguments plus environment entries one record may hold: a manifest with many
    // placeholders for a long option, or for a list of many (even empty) strings, cannot
    // grow without end.
    static constexpr std::size_t kMaxTemplateGrowth = 64u * 1024u;
    static constexpr std::size_t kMaxRecordGrowth = 1024u * 1024u;
    static constexpr std::size_t kMaxRecordValues = 4096;

    // Fills "${__dirname}" and "${user_config.<name>}" placeholders. Each placeholder of
    // the original text is filled once: inserted values are never searched again. A value
    // that would take the text past kMaxTemplateGrowth, or the record past
    // kMaxRecordGrowth, is not inserted: its placeholder stays as written.
    static std::string resolveTemplate(std::string_view text, const std::string& dirname,
                                       const std::map<std::string, JSONValue>& userConfig);
    // Arguments: an element that is exactly one option placeholder becomes the option's
    // rendered strings (none when the option is not set; the placeholder as written when
    // they would pass the record's bounds); others go through resolveTemplate. Elements
    // past kMaxRecordValues are dropped.
    static std::vector<std::string> resolveTemplates(const std::vector<std::string>& texts,
                                                     const std::string& dirname,
                                                     const std::map<std::string, JSONValue>& userConfig);
    // The option name when the whole text is "${user_config.<name>}".
    static std::optional<std::string> extractExactUserConfigKey(std::string_view text);
};

}  // namespace quorrin
