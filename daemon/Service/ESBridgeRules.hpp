#pragma once
// The Protection rules the bridge gives the extension: built from "protection.json" (the last
// contents that read and parsed standing for a file that went bad, or whose read the root
// program's kept groups hold while it is down) and the blocking zones, and sent with their
// lease and the digests of the contents they come from.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/Service/ESBridgeContext.hpp"
#include "daemon/Service/ESBridgeLink.hpp"
#include "daemon/Service/ESBridgeStatus.hpp"
#include "daemon/Service/HeldFileAccess.hpp"
#include "daemon/Service/ZoneFolders.hpp"
#include "Shared/EndpointSecurity/ESProtectionSettings.hpp"

namespace quorrin {

class ESBridgeRules {
public:
    // A read of the settings still unanswered after this is held by the kept groups: the
    // last good settings stand for it.
    static constexpr double settingsReadWait = 0.5;

    ESBridgeRules(ESBridgeContext& context, ESBridgeLink& link, ESBridgeStatus& status);

    void setBlockZones(const std::vector<std::string>& paths);
    void setZonesDigest(const std::string& digest);
    // Reads the settings, builds the rules and sends them when a connection can be had; with
    // the read held and no settings known yet, the rules stay as they are.
    void renew();
    // (ok, zones) of the last applied rules on the open connection; nothing otherwise.
    std::optional<std::pair<bool, std::int64_t>> applied() const;
    // What was applied went with the connection, or was never applied on this new one.
    void connectionOpenedLocked();
    void connectionLostLocked();

    // The path with "~" expanded and links resolved as far as it exists; nothing for a
    // relative path.
    static std::optional<std::string> zoneFolder(const std::string& path, const std::string& home);

private:
    // The settings file's contents to build from, and the zones digest to send with them;
    // nothing when the read is held and no settings are known yet.
    struct Sources {
        std::optional<std::string> settings;
        std::optional<std::string> zonesDigest;
    };
    std::optional<Sources> readSources(const std::string& file);
    ESProtectionRules build(const ESProtectionSettings& settings, const std::string& file);
    void send(const std::shared_ptr<QuorrinESXPCProxy>& proxy, const ESProtectionRules& rules,
              const ESProtectionSettings& settings, const Sources& sources);

    ESBridgeContext& context_;
    ESBridgeLink& link_;
    ESBridgeStatus& status_;
    std::vector<std::string> blockZones_;
    std::optional<std::vector<std::string>> lastProtected_;
    std::optional<std::pair<bool, std::int64_t>> lastApplied_;
    std::int64_t generation_ = 0;
    // The contents of the last "protection.json" that could be read and parsed: they stand
    // for a file that is removed, unreadable or malformed afterwards.
    std::optional<std::string> lastGoodSettings_;
    std::optional<std::string> zonesDigest_;
    std::string settingsProblem_;  // the last problem logged about the file, empty when none
    bool settingsHeldLogged_ = false;  // a held read said, until a read ends
    // The zones' folders as first seen; renewals take their turn (each forgets the zones it
    // did not ask for).
    std::mutex renewLock_;
    ZoneFolders zoneFolders_;
    HeldFileAccess settingsRead_;
};

}  // namespace quorrin
