/*
 * Keeps the user's rules in memory and mirrors them to a JSON file. Construction loads the file:
 * readable records become rules, old texts are reworded, and records with unfamiliar kinds are
 * disabled while their raw JSON is set aside. An edit builds a full copy of the list, swaps it in,
 * which tells the observer, then saves; a failed save swaps the old list back. Saving encodes the
 * list afresh, except that set-aside records go out untouched. Loading may also ask for a copy of
 * a damaged file, a request the save honours before it writes.
 */
#include "app/Services/RulesStore.hpp"

#include "Shared/Core/AIToolCatalog.hpp"

#include <algorithm>
#include <cmath>

#include "Shared/Core/TextServices.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/StoredJSON.hpp"
#include "app/Services/SupportFolder.hpp"

namespace quorrin {

using nlohmann::json;

namespace {

// Both old texts must match for a row to apply, and both are then replaced, even where a row keeps
// the same name.
struct Rewording {
    const char* oldName;
    const char* oldDescription;
    const char* newName;
    const char* newDescription;
};

// Texts of rules written by earlier versions, tried in order; one row per load.
constexpr Rewording rewordings[] = {
    {"Bloquer l'accès aux clés SSH", "Empêche toute lecture des fichiers dans ~/.ssh par n'importe quel assistant IA.",
     "Surveiller l'accès aux clés SSH",
     "Blocage prévu pour toute lecture des fichiers dans ~/.ssh par un assistant IA ; pas encore actif."},
    {"Accès aux clés SSH", "Alerte dès qu'une activité est détectée dans ~/.ssh.", "Surveiller les clés SSH",
     "Alerte dès qu'une activité est détectée dans ~/.ssh."},
    {"Surveiller l'accès aux clés SSH",
     "Blocage prévu pour toute lecture des fichiers dans ~/.ssh par un assistant IA ; pas encore actif.",
     "Surveiller les clés SSH",
     "Blocage prévu pour toute lecture des fichiers dans ~/.ssh par un assistant IA ; pas encore actif."},
    {"Bloquer les identifiants cloud", "AWS, GCP, Azure credentials — bloqué pour tout assistant IA.",
     "Surveiller les identifiants cloud", "AWS, GCP, Azure : blocage prévu pour tout assistant IA ; pas encore actif."},
    {"Confirmer écritures de fichiers exécutables",
     "Demander confirmation avant qu'une IA n'écrive un fichier .py, .sh ou .js.",
     "Surveiller les écritures de fichiers exécutables",
     "Confirmation prévue avant qu'une IA n'écrive un fichier .py, .sh ou .js ; pas encore active."},
    {"Détection d'injection de prompt",
     "Bloque la navigation si une page contient des instructions cachées destinées à un agent IA.",
     "Détection d'injection de prompt",
     "Blocage prévu de la navigation si une page contient des instructions cachées destinées à un agent IA ; pas "
     "encore actif."},
};

// Applies the first matching row and stops, so a chain of rows takes several loads. "Bloquer
// l'accès aux clés SSH" becomes "Surveiller l'accès aux clés SSH" on one load; once that is saved,
// the next load turns it into "Surveiller les clés SSH", whose text matches no further row. A rule
// whose name or description the user has edited matches nothing and is left alone.
bool reword(Rule& rule) {
    if (!rule.ruleDescription) return false;
    for (const auto& row : rewordings) {
        if (TextServices::canonicallyEqual(rule.name, row.oldName) &&
            TextServices::canonicallyEqual(*rule.ruleDescription, row.oldDescription)) {
            rule.name = row.newName;
            rule.ruleDescription = row.newDescription;
            return true;
        }
    }
    return false;
}

// These texts must stay in step with the ones encode writes and decodeTrigger tests. A kind
// missing here would make load disable the rule and keep its raw record, even if decodeTrigger
// could read it.
constexpr std::string_view triggerKinds[] = {"pathAccess",        "sensitiveCategory", "networkConnection",
                                             "processExecution",  "permissionGranted", "mcpCall",
                                             "promptInjection"};
constexpr std::string_view scopeKinds[] = {"allAIApps", "specificApps", "byKind"};

// The array length is deduced from the argument, so adding a kind needs no count. An absent kind
// is never listed.
template <std::size_t N>
bool listed(const std::string_view (&kinds)[N], const std::optional<std::string>& kind) {
    return kind && std::find(std::begin(kinds), std::end(kinds), *kind) != std::end(kinds);
}

}  // namespace

json RulesStore::StoredRule::encode(const Rule& rule) {
    json object = json::object();
    object["name"] = rule.name;
    if (rule.ruleDescription) object["ruleDescription"] = *rule.ruleDescription;
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            // Takes an optional so that the same helper serves triggers whose text is mandatory
            // and those where it may be missing.
            auto payload = [&](const std::optional<std::string>& text) {
                if (text) object["triggerPayload"] = *text;
            };
            if constexpr (std::is_same_v<T, RuleTrigger::PathAccess>) {
                object["triggerKind"] = "pathAccess";
                payload(t.pattern);
            } else if constexpr (std::is_same_v<T, RuleTrigger::SensitiveCategory>) {
                object["triggerKind"] = "sensitiveCategory";
                payload(std::string(rawValue(t.category)));
            } else if constexpr (std::is_same_v<T, RuleTrigger::NetworkConnection>) {
                object["triggerKind"] = "networkConnection";
                payload(t.domain);
            } else if constexpr (std::is_same_v<T, RuleTrigger::ProcessExecution>) {
                object["triggerKind"] = "processExecution";
                payload(t.commandHint);
            } else if constexpr (std::is_same_v<T, RuleTrigger::PermissionGranted>) {
                object["triggerKind"] = "permissionGranted";
                payload(std::string(rawValue(t.service)));
            } else if constexpr (std::is_same_v<T, RuleTrigger::McpCall>) {
                object["triggerKind"] = "mcpCall";
                payload(t.serverName);
            } else {
                // The last alternative carries no payload. A trigger type added without its own
                // branch would also land here and be stored as "promptInjection".
                object["triggerKind"] = "promptInjection";
            }
        },
        rule.trigger.value);
    json scopePayload = json::array();
    if (auto apps = rule.scope.as<RuleScope::SpecificApps>()) {
        object["scopeKind"] = "specificApps";
        for (const auto& name : apps->appNames) scopePayload.push_back(name);
    } else if (auto kind = rule.scope.as<RuleScope::ByKind>()) {
        object["scopeKind"] = "byKind";
        // One element only, which is the one decodeScope reads back.
        scopePayload.push_back(std::string(rawValue(kind->kind)));
    } else {
        object["scopeKind"] = "allAIApps";
    }
    object["scopePayload"] = std::move(scopePayload);
    object["actionRaw"] = std::string(rawValue(rule.action));
    object["priorityRaw"] = rawValue(rule.priority);
    object["enabled"] = rule.enabled;
    object["createdAtEpoch"] = rule.createdAt;
    if (rule.lastTriggeredAt) object["lastTriggeredAtEpoch"] = *rule.lastTriggeredAt;
    object["triggeredCount"] = rule.triggeredCount;
    return object;
}

// Returns a trigger for whatever it is given. Domain, command and server name pass through as
// optionals, because a trigger without them is valid; an unrecognised category or service falls
// back to a fixed one. An unknown kind ends up as promptInjection, so callers need hasKnownKinds
// to tell a real prompt injection rule from this fallback.
RuleTrigger RulesStore::StoredRule::decodeTrigger(const std::string& kind, const std::optional<std::string>& payload) {
    if (kind == "pathAccess") return RuleTrigger::pathAccess(payload.value_or(""));
    if (kind == "sensitiveCategory") {
        auto category = payload ? StoredJSON::fromEquivalentRawValue<SensitiveZone::Category>(*payload) : std::nullopt;
        return RuleTrigger::sensitiveCategory(category.value_or(SensitiveZone::Category::personal));
    }
    if (kind == "networkConnection") return RuleTrigger::networkConnection(payload);
    if (kind == "processExecution") return RuleTrigger::processExecution(payload);
    if (kind == "permissionGranted") {
        auto service = payload ? StoredJSON::fromEquivalentRawValue<TCCPermission::Service>(*payload) : std::nullopt;
        return RuleTrigger::permissionGranted(service.value_or(TCCPermission::Service::fullDiskAccess));
    }
    if (kind == "mcpCall") return RuleTrigger::mcpCall(payload);
    return RuleTrigger::promptInjection();
}

// Works on the raw record, since after decoding an unknown kind looks the same as the fallback
// that replaced it.
bool RulesStore::StoredRule::hasKnownKinds(const json& object) {
    return listed(triggerKinds, StoredJSON::string(object, "triggerKind")) &&
           listed(scopeKinds, StoredJSON::string(object, "scopeKind"));
}

// An unknown kind widens to all AI apps, which is why load disables such a rule instead of letting
// it run with that scope. App names translated here reach the file only when something next
// triggers a save.
RuleScope RulesStore::StoredRule::decodeScope(const std::string& kind, const std::vector<std::string>& payload) {
    if (kind == "specificApps") {
        // Kept under the names the apps had then: read as their names now.
        std::vector<std::string> names;
        for (const auto& name : payload) names.emplace_back(AIToolCatalog::currentName(name));
        return RuleScope::specificApps(std::move(names));
    }
    if (kind == "byKind") {
        auto appKind = payload.empty() ? std::nullopt : StoredJSON::fromEquivalentRawValue<AIAppKind>(payload.front());
        return RuleScope::byKind(appKind.value_or(AIAppKind::desktopApp));
    }
    return RuleScope::allAIApps();
}

// Separates two sorts of trouble: a missing required key or a wrongly typed value rejects the
// whole record, whereas an action or priority that is well typed but unrecognised gets a default.
// Unknown kinds are accepted here and sorted out by load.
std::optional<Rule> RulesStore::StoredRule::toRule(const json& object) {
    if (!object.is_object()) return std::nullopt;
    auto name = StoredJSON::string(object, "name");
    auto triggerKind = StoredJSON::string(object, "triggerKind");
    auto scopeKind = StoredJSON::string(object, "scopeKind");
    auto actionRaw = StoredJSON::string(object, "actionRaw");
    auto priorityRaw = StoredJSON::integer(object, "priorityRaw");
    auto enabled = StoredJSON::boolean(object, "enabled");
    auto createdAt = StoredJSON::number(object, "createdAtEpoch");
    auto triggeredCount = StoredJSON::integer(object, "triggeredCount");
    if (!name || !triggerKind || !scopeKind || !actionRaw || !priorityRaw || !enabled || !createdAt ||
        !triggeredCount)
        return std::nullopt;
    auto scopeIt = object.find("scopePayload");
    if (scopeIt == object.end() || !scopeIt->is_array()) return std::nullopt;
    std::vector<std::string> scopePayload;
    for (const auto& element : *scopeIt) {
        // One element that is not text rejects the record, so a list of apps is never silently
        // shortened.
        if (!element.is_string()) return std::nullopt;
        scopePayload.push_back(element.get<std::string>());
    }
    std::optional<std::string> description, triggerPayload;
    std::optional<double> lastTriggeredAt;
    if (!StoredJSON::optional(object, "ruleDescription", StoredJSON::string, description) ||
        !StoredJSON::optional(object, "triggerPayload", StoredJSON::string, triggerPayload) ||
        !StoredJSON::optional(object, "lastTriggeredAtEpoch", StoredJSON::number, lastTriggeredAt))
        return std::nullopt;

    Rule rule;  // a new random identifier
    rule.name = *name;
    rule.ruleDescription = description;
    rule.trigger = decodeTrigger(*triggerKind, triggerPayload);
    rule.scope = decodeScope(*scopeKind, scopePayload);
    // An unrecognised action becomes notify, and an unrecognised priority becomes normal.
    rule.action = StoredJSON::fromEquivalentRawValue<RuleAction>(*actionRaw).value_or(RuleAction::notify);
    rule.priority = fromRawValue<RulePriority>(*priorityRaw).value_or(RulePriority::normal);
    rule.enabled = *enabled;
    rule.createdAt = *createdAt;
    rule.lastTriggeredAt = lastTriggeredAt;
    rule.triggeredCount = *triggeredCount;
    return rule;
}

// The clock has to be in place before load, which may date default rules with it, and the folder
// before load may write to it. No observer is set yet, so loading notifies nobody.
RulesStore::RulesStore(std::function<double()> now)
    : fileURL_(SupportFolder::file("rules.json")), now_(std::move(now)) {
    ensureDirectory();
    load();
}

// The file is read on the first call, when the static is constructed.
RulesStore& RulesStore::shared() {
    static RulesStore store;
    return store;
}

// The comparison keeps the observer quiet when an edit leaves the list as it was. The observer
// runs after the swap, so it sees the new list through rules().
void RulesStore::setRules(std::vector<Rule> rules) {
    if (rules == rules_) return;
    rules_ = std::move(rules);
    if (observer_) observer_();
}

// Memory changes first because save writes rules_. When the save fails, the observer may therefore
// be called twice: once for the new list and once for the old one coming back.
RulesStore::Result RulesStore::change(std::vector<Rule> rules) {
    auto previous = rules_;
    setRules(std::move(rules));
    auto saved = save();
    if (!saved) setRules(std::move(previous));
    return saved;
}

// An identifier that matches nothing counts as success and writes nothing.
RulesStore::Result RulesStore::toggle(const UUID& id) {
    auto it = std::find_if(rules_.begin(), rules_.end(), [&](const Rule& r) { return r.id == id; });
    if (it == rules_.end()) return {};
    // Enabling such a rule would put its fallback trigger and scope to work, and save would still
    // write the kept record, ignoring the change.
    if (unknownKinds_.contains(id.string()))
        return std::unexpected(Localized::string(
            "Cette règle vient d'une autre version de Quorrin : elle reste désactivée."));
    auto next = rules_;
    // The iterator points into rules_, so its offset is used to reach the same rule in the copy.
    auto& rule = next[static_cast<std::size_t>(it - rules_.begin())];
    rule.enabled = !rule.enabled;
    return change(std::move(next));
}

RulesStore::Result RulesStore::add(const Rule& rule) {
    auto next = rules_;
    next.push_back(rule);
    return change(std::move(next));
}

// The entry in unknownKinds_ is left in place: save looks it up only for rules still in the list,
// and if the save fails the restored rule still finds its record.
RulesStore::Result RulesStore::remove(const UUID& id) {
    auto next = rules_;
    std::erase_if(next, [&](const Rule& r) { return r.id == id; });
    return change(std::move(next));
}

void RulesStore::ensureDirectory() { SupportFolder::ensure(); }

// Any readable JSON array is accepted, even an empty one, so a user who removed every rule does
// not get the defaults back. The defaults are used only when the file is missing, cannot be read
// or does not hold an array.
void RulesStore::load() {
    const bool present = SupportFolder::exists(fileURL_);
    if (auto bytes = SupportFolder::read(fileURL_)) {
        // With exceptions turned off, a syntax error yields a discarded value, tested on the next
        // line.
        const json document = json::parse(*bytes, nullptr, false);
        if (!document.is_discarded() && document.is_array()) {
            std::vector<Rule> rules;
            long reworded = 0, skipped = 0;
            for (const auto& element : document) {
                auto rule = StoredRule::toRule(element);
                if (!rule) {
                    ++skipped;
                    continue;
                }
                if (!StoredRule::hasKnownKinds(element)) {
                    // The decoded rule serves only for display; its raw record is kept under the
                    // identifier just generated, which is how save finds it. Rewording is skipped
                    // for it, since the record is written back as read.
                    rule->enabled = false;
                    unknownKinds_.emplace(rule->id.string(), element);
                } else if (reword(*rule)) {
                    ++reworded;
                }
                rules.push_back(std::move(*rule));
            }
            setRules(std::move(rules));
            if (!unknownKinds_.empty())
                logger_.notice("[rules.store] {} règle(s) d'un type inconnu gardée(s) telle(s) quelle(s), désactivée(s)",
                               {pub(unknownKinds_.size())});
            if (skipped > 0) {
                logger_.error("[rules.store] {} règle(s) illisible(s) ignorée(s) ; les autres sont gardées", {pub(skipped)});
                // Must be set before the save below, which would otherwise overwrite the skipped
                // records without a copy being kept.
                keepCopyBeforeWriting_ = true;
            }
            // Saving at once lets the next load start from the new texts. A failure is ignored
            // here: the rules stay reworded in memory, and the next load tries again.
            if (reworded > 0) {
                logger_.notice("[rules.store] {} règle(s) d'origine reformulée(s) (blocage non actif)", {pub(reworded)});
                (void)save();
            }
            logger_.notice("[rules.store] {} règle(s) chargée(s)", {pub(rules_.size())});
            return;
        }
    }
    if (present) {
        logger_.error("[rules.store] fichier de règles illisible : remplacé par les règles par défaut", {});
        keepCopyBeforeWriting_ = true;
    }
    // Reached with or without an existing file; the copy is requested above only when there is
    // something on disk to preserve.
    setRules(defaultRules());
    logger_.notice("[rules.store] aucun fichier de règles — {} règle(s) par défaut initialisée(s)", {pub(rules_.size())});
    (void)save();
}

// The whole document is built and checked before the disk is touched, so a bad date leaves the
// file as it was.
RulesStore::Result RulesStore::save() {
    json document = json::array();
    for (const auto& rule : rules_) {
        // Encoding the decoded rule instead would store its fallback kind and its disabled state
        // in place of what was read.
        if (auto kept = unknownKinds_.find(rule.id.string()); kept != unknownKinds_.end()) {
            document.push_back(kept->second);
            continue;
        }
        // JSON has no form for NaN or infinity, and the library would write null, which toRule
        // could not read back as a date.
        if (!std::isfinite(rule.createdAt) || (rule.lastTriggeredAt && !std::isfinite(*rule.lastTriggeredAt))) {
            logger_.error("[rules.store] échec d'écriture : {}", {pub("date non représentable")});
            return std::unexpected(Localized::string("date non représentable"));
        }
        document.push_back(StoredRule::encode(rule));
    }
    // If the copy cannot be made, the save stops here rather than overwrite the damaged file.
    if (auto failure = SupportFolder::keepDamagedCopyBeforeWriting(fileURL_, keepCopyBeforeWriting_, logger_, "rules.store"))
        return std::unexpected(*failure);
    // Invalid UTF-8 in a name or payload is replaced with U+FFFD; the library's default would
    // throw.
    const std::string bytes = document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (auto written = SupportFolder::write(fileURL_, bytes); !written) {
        logger_.error("[rules.store] échec d'écriture : {}", {pub(written.error())});
        return std::unexpected(written.error());
    }
    logger_.notice("[rules.store] {} règle(s) écrite(s) sur disque", {pub(rules_.size())});
    return {};
}

// The clock is read once, so the default rules share the same creation instant.
std::vector<Rule> RulesStore::defaultRules() const {
    const double created = now_();
    auto make = [&](const char* name, const char* description, RuleTrigger trigger, RuleAction action,
                    RulePriority priority) {
        Rule rule;
        rule.name = name;
        rule.ruleDescription = description;
        rule.trigger = std::move(trigger);
        rule.scope = RuleScope::allAIApps();
        rule.action = action;
        rule.enabled = true;
        rule.priority = priority;
        rule.createdAt = created;
        return rule;
    };
    return {
        make("Surveiller les clés SSH", "Alerte dès qu'une activité est détectée dans ~/.ssh.",
             RuleTrigger::pathAccess("~/.ssh/*"), RuleAction::notify, RulePriority::critical),
        make("Injection de prompt détectée", "Surveille les tentatives d'injection de prompt depuis du contenu externe.",
             RuleTrigger::promptInjection(), RuleAction::notify, RulePriority::critical),
        make("Appel MCP non vérifié", "Journalise tous les appels MCP, utile pour audit a posteriori.",
             RuleTrigger::mcpCall(), RuleAction::logOnly, RulePriority::normal),
    };
}

}  // namespace quorrin
