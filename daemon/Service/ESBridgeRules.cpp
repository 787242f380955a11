#include "daemon/Service/ESBridgeRules.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "daemon/Service/ActivityEventCollector.hpp"
#include "daemon/Service/DaemonPaths.hpp"
#include "Shared/EndpointSecurity/ESSettingsDigest.hpp"
#include "Shared/EndpointSecurity/SafeFileRead.hpp"

namespace quorrin {

ESBridgeRules::ESBridgeRules(ESBridgeContext& context, ESBridgeLink& link, ESBridgeStatus& status)
    : context_(context),
      link_(link),
      status_(status),
      zoneFolders_([logger = context.logger, home = context.env.home](const std::string& written,
                                                                        const ZoneFolders::Folder&) {
          // Not followed: the extension keeps the folder protected by its identity.
          logger.notice("[es] zone {} : son dossier n'est plus à ce chemin (déplacé ou remplacé) ; la zone reste ce "
                        "dossier, protégé là où il est",
                        {pub(DaemonPaths::homeRelative(DaemonPaths::expandTilde(written, home), home))});
      }),
      settingsRead_(context.env.readSettings ? context.env.readSettings
                                             : [](const std::string& path) { return safeReadFile(path); },
                    Seconds(settingsReadWait)) {}

std::optional<std::string> ESBridgeRules::zoneFolder(const std::string& path, const std::string& home) {
    std::string resolved = DaemonPaths::resolvingSymlinks(DaemonPaths::expandTilde(path, home));
    if (!resolved.starts_with('/')) return std::nullopt;
    return resolved;
}

void ESBridgeRules::setBlockZones(const std::vector<std::string>& paths) {
    {
        std::lock_guard g(context_.lock);
        blockZones_ = paths;
    }
    renew();
}

void ESBridgeRules::setZonesDigest(const std::string& digest) {
    std::lock_guard g(context_.lock);
    zonesDigest_ = digest;
}

std::optional<std::pair<bool, std::int64_t>> ESBridgeRules::applied() const {
    std::lock_guard g(context_.lock);
    if (!link_.connectedLocked()) return std::nullopt;
    return lastApplied_;
}

void ESBridgeRules::connectionOpenedLocked() {
    lastProtected_.reset();
    connectionLostLocked();
}

void ESBridgeRules::connectionLostLocked() {
    lastApplied_.reset();
    generation_ += 1;
}

void ESBridgeRules::renew() {
    const std::string file = context_.env.settingsFolder + "/" + ESProtectionSettings::fileName;
    const auto sources = readSources(file);
    if (!sources) return;
    const ESProtectionSettings settings(sources->settings);
    const ESProtectionRules rules = build(settings, file);
    const auto p = link_.currentProxy();
    if (p) send(p, rules, settings, *sources);
}

std::optional<ESBridgeRules::Sources> ESBridgeRules::readSources(const std::string& file) {
    // Settings: the file's when it reads and parses. A file that is removed, or exists but
    // does not read or parse, keeps the last good settings (the defaults when there were
    // none), so neither a broken write nor an AI tool's removal lifts Protection.
    // A read the root program's kept groups hold (it is down) is not waited for: the last good
    // settings stand for it, and with none known yet the rules stay as they are.
    std::optional<std::string> fresh;
    std::string problem;
    bool held = false;
    struct stat st{};
    if (::lstat(file.c_str(), &st) != 0) {
        problem = "absent";
    } else if (auto read = settingsRead_(file); read.held) {
        held = true;
    } else if (read.result) {
        auto json = nlohmann::json::parse(*read.result, nullptr, /*allow_exceptions=*/false);
        if (json.is_object())
            fresh = std::move(read.result);
        else
            problem = "contenu JSON invalide";
    } else {
        problem = "fichier illisible";
    }
    Sources sources;
    bool logProblem = false, logHeld = false, nothingKnown = false;
    {
        std::lock_guard g(context_.lock);
        logHeld = held && !settingsHeldLogged_;
        settingsHeldLogged_ = held;
        if (held) {
            nothingKnown = !lastGoodSettings_;
        } else if (fresh) {
            lastGoodSettings_ = fresh;
            settingsProblem_.clear();
        } else if (problem != settingsProblem_ && (lastGoodSettings_ || problem != "absent")) {
            settingsProblem_ = problem;
            logProblem = true;
        }
        sources = Sources{lastGoodSettings_, zonesDigest_};
    }
    if (logProblem)
        context_.logger.error("[es] protection.json : {} — derniers réglages valides conservés", {pub(problem)});
    if (logHeld)
        context_.logger.notice("[es] protection.json : lecture retenue (le programme Endpoint Security ne répond "
                               "pas) — derniers réglages valides conservés");
    if (nothingKnown) return std::nullopt;
    return sources;
}

ESProtectionRules ESBridgeRules::build(const ESProtectionSettings& settings, const std::string& file) {
    const ESBridgeEnvironment& env = context_.env;
    std::vector<std::string> zones;
    {
        std::lock_guard g(context_.lock);
        zones = blockZones_;
    }
    // Each zone is the folder first found at its path, never resolved again (ZoneFolders);
    // a link made after the zones were last written is not followed even then. The file's
    // status change, which no process can set back.
    std::optional<double> declaredAt;
    {
        struct stat zs {};
        const std::string from = settings.paths ? file : env.settingsFolder + "/sensitive-zones.json";
        if (::stat(from.c_str(), &zs) == 0)
            declaredAt = static_cast<double>(zs.st_ctim.tv_sec) + static_cast<double>(zs.st_ctim.tv_nsec) / 1e9;
    }
    // Both folders are guarded; the journal travels beside the settings file only when it
    // lies elsewhere, so that rules of one folder read the same to every extension. Their
    // paths are the layout's, real since the start (Paths): a link made on them later is not
    // followed, and the extension, which opens them without links, refuses them then.
    std::vector<std::string> guarded{env.settingsFolder};
    std::optional<std::string> journal;
    if (!env.dataFolder.empty() && env.dataFolder != env.settingsFolder) {
        guarded.push_back(env.dataFolder);
        journal = env.dataFolder + "/" + ActivityEventCollector::journalName;
    }
    std::optional<ESProtectionRules> made;
    {
        std::lock_guard g(renewLock_);
        made = settings.rules(
            zones, guarded, DaemonPaths::resolvingSymlinks(env.home), file,
            [&](const std::string& p) { return zoneFolders_.folder(p, env.home, declaredAt); }, context_.wallNow(),
            journal);
        zoneFolders_.forgetUnasked();
    }
    {
        std::lock_guard g(context_.lock);
        status_.setProtectionWantedLocked(!made->paths().empty());
    }
    return std::move(*made);
}

void ESBridgeRules::send(const std::shared_ptr<QuorrinESXPCProxy>& p, const ESProtectionRules& rules,
                         const ESProtectionSettings& settings, const Sources& sources) {
    const std::vector<std::string> folders = rules.paths();
    std::int64_t generation;
    {
        std::lock_guard g(context_.lock);
        // No folder now, and none applied before on this connection: nothing to lift.
        if (folders.empty() && lastProtected_ && lastProtected_->empty()) return;
        generation = ++generation_;
        if (!lastProtected_ || *lastProtected_ != folders) lastApplied_.reset();
    }
    std::weak_ptr<ESBridgeRules> weak = context_.weak(this);
    // The extension installs the rules only when they come from the contents it accepted.
    PlistValue::Dictionary dictionary = rules.dictionary();
    dictionary[ESSettingsDigest::protectionKey] = PlistValue(ESSettingsDigest::of(sources.settings));
    if (sources.zonesDigest) dictionary[ESSettingsDigest::zonesKey] = PlistValue(*sources.zonesDigest);
    p->setProtection(dictionary, settings.lease, [weak, generation, folders](bool ok) {
        auto self = weak.lock();
        if (!self) return;
        bool changed;
        {
            std::lock_guard g(self->context_.lock);
            if (self->generation_ != generation) return;
            changed = !self->lastProtected_ || *self->lastProtected_ != folders;
            self->lastProtected_ = folders;
            self->lastApplied_ = std::make_pair(ok, static_cast<std::int64_t>(folders.size()));
        }
        if (changed)
            self->context_.logger.notice({{"event", "protection-applied"},
                                          {"folders", std::to_string(folders.size())},
                                          {"accepted", ok ? "yes" : "no"}},
                                         "[es] mode Protection : {} dossier(s), {}",
                                         {pub(folders.size()), pub(ok ? "accepté" : "indisponible dans l'extension")});
    });
}

}  // namespace quorrin
