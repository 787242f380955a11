/*
 * Turns the app state into what a dashboard shows: counts, tiles, badges, a seven-day series of
 * file changes, grouped recent events and the French texts for them. DashboardCounts::of takes one
 * snapshot of the state, and tiles works from that snapshot alone, so its numbers and notes agree
 * with each other. isFileChange is the shared test for a change, used by both the counts and the
 * series. recentRuns groups events by runKey, and runPath and runSpokenLabel then describe one
 * such group. Apart from open and select, which write the navigation state, the functions only
 * compute values from their arguments.
 */
#include "app/Features/Dashboard/DashboardLogic.hpp"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

#include "Shared/App/AlertReport.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/Spoken.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/Reports/ReportsLogic.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// Caps the events examined before grouping, while kMaximumRuns caps the groups kept after it. A
// run's size therefore counts only events among these first 60.
constexpr std::size_t kMaximumEvents = 60;
constexpr std::size_t kMaximumRuns = 5;
// Shared by runKey and runPath: the folder shown for a run must be cut at the same depth as the
// one it was grouped by.
constexpr std::size_t kFolderDepth = 3;

// The number goes in as plain decimal text, so 1234 appears as "1234" without a thousands
// separator.
std::string countText(std::string_view key, long long count) {
    return Localized::format(key, {std::to_string(count)});
}
}  // namespace

// Browser extensions are counted apart and never enter the application counts. With one extension,
// two running apps, one that is configuration only and one that is neither, this gives
// browserExtensions 1, detectedApps 4, activeApps 2 and configurationOnlyApps 1.
DashboardCounts DashboardCounts::of(const AppState& state) {
    DashboardCounts c;
    for (const auto& app : state.aiApps()) {
        if (app.isBrowserExtension()) {
            ++c.browserExtensions;
            continue;
        }
        ++c.detectedApps;
        // Running wins over configuration only, so an app is in at most one of the two counts; one
        // that is neither shows up in detectedApps alone.
        if (app.isRunning) ++c.activeApps;
        else if (app.isConfigurationOnly()) ++c.configurationOnlyApps;
    }
    c.read = state.hasReading();
    for (const auto& scan : state.incompleteScans()) {
        if (scan.source == ScanSource::apps) c.appsIncomplete = true;
        if (scan.source == ScanSource::browserExtensions) c.extensionsIncomplete = true;
    }
    const auto& unresolved = state.unresolvedAlerts();
    // Made signed here because tiles subtracts the other counts from it, and an unsigned
    // difference would wrap instead of going below zero.
    c.unresolved = static_cast<long long>(unresolved.size());
    c.critical = static_cast<long long>(state.criticalAlerts().size());
    c.warnings = std::count_if(unresolved.begin(), unresolved.end(),
                               [](const SecurityAlert& a) { return a.severity == DSStatusKind::warning; });
    // Refused accesses, reads and launches are events but no change.
    c.observedChanges = std::count_if(state.recentEvents().begin(), state.recentEvents().end(),
                                      [](const ActivityEvent& e) { return DashboardLogic::isFileChange(e); });
    // Looks at every event for the smallest timestamp, so no order of the list is assumed. Without
    // events eventsSince stays empty, and tiles then says that the journal holds none.
    for (const auto& event : state.recentEvents())
        if (!c.eventsSince || event.timestamp < *c.eventsSince) c.eventsSince = event.timestamp;
    c.zones = state.monitoredZonesCount();
    c.mcpServers = state.mcpServersCount();
    c.observing = state.daemonRunning();
    return c;
}

// Until a first load, any status but mock reads as connecting, so a service is not announced as
// stopped or failed before it has been asked. Mock is let through at once and shows the
// demonstration badge.
DashboardBadge DashboardLogic::serviceBadge(bool hasLoadedOnce, DaemonStatus status) {
    if (!hasLoadedOnce && status != DaemonStatus::mock)
        return {DSStatusKind::neutral, "Connexion…", "circle.dashed", std::nullopt};
    switch (status) {
        case DaemonStatus::running:
            return {DSStatusKind::success, "Observation active", "checkmark.circle", std::nullopt};
        case DaemonStatus::stopped:
            return {DSStatusKind::critical, "Service arrêté", "exclamationmark.octagon.fill", std::nullopt};
        case DaemonStatus::connecting: return {DSStatusKind::neutral, "Connexion…", "circle.dashed", std::nullopt};
        case DaemonStatus::error:
            return {DSStatusKind::critical, "Service en erreur", "exclamationmark.octagon.fill", std::nullopt};
        case DaemonStatus::mock: return {DSStatusKind::info, "Mode démonstration", "circle.dashed", std::nullopt};
    }
    // Reached only by a status that has no case above; it falls back to the neutral connecting
    // badge.
    return {DSStatusKind::neutral, "Connexion…", "circle.dashed", std::nullopt};
}

DashboardBadge DashboardLogic::notEnabledBadge() {
    return {DSStatusKind::neutral, "Service non activé", "circle.dashed", std::nullopt};
}

DashboardBadge DashboardLogic::protectionBadge(const ProtectionHealth& health) {
    // Observing is taken out first: it blocks nothing, so it gets a neutral badge rather than the
    // success or warning tone that isEffective would choose.
    if (health.value() == ProtectionHealth::Case::observing)
        return {DSStatusKind::neutral, "Aucun blocage", "eye", std::nullopt};
    return {health.isEffective() ? DSStatusKind::success : DSStatusKind::warning, health.labelKey(),
            "shield.lefthalf.filled", health.caption()};
}

// With a count of 12, a lower bound gives the localized form of "au moins 12" and an exact count
// gives "12".
std::string DashboardLogic::boundedCount(long long count, bool lowerBound) {
    return lowerBound ? countText("au moins %lld", count) : std::to_string(count);
}

// The order of the pushes is the order of the tiles. The first three carry c.read as their flag
// and replace their note while nothing was read; the zones tile always passes true, its number
// being configuration and not a reading.
std::vector<DashboardTile> DashboardLogic::tiles(const DashboardCounts& c) {
    std::vector<DashboardTile> out;
    // Nothing read: no count is shown as 0, the note says why.
    const std::string unread = Localized::string("rien n'a été lu");
    // The number is the running apps and the note gives the total they are part of: 3 running out
    // of 5 detected shows 3 with "sur 5 applications détectées". An incomplete app scan turns that
    // total into a lower bound.
    out.push_back({"Applications actives", c.activeApps, c.read, "checkmark.circle",
                   c.activeApps > 0 ? DSStatusKind::success : DSStatusKind::neutral,
                   !c.read ? unread
                   : c.appsIncomplete ? Localized::counted(c.detectedApps, "sur au moins %lld application détectée",
                                                           "sur au moins %lld applications détectées")
                                      : Localized::counted(c.detectedApps, "sur %lld application détectée",
                                                           "sur %lld applications détectées"),
                   SidebarSection::inventory, std::nullopt});
    // Information is what remains once critical and warning alerts are taken off: 7 unresolved
    // with 1 critical and 2 warnings leave 4. The clamp keeps the count from going negative should
    // the critical list and the unresolved list disagree.
    const long long information = std::max(0LL, c.unresolved - c.critical - c.warnings);
    const DSStatusKind alertKind = c.critical > 0    ? DSStatusKind::critical
                                   : c.warnings > 0  ? DSStatusKind::warning
                                   : information > 0 ? DSStatusKind::info
                                                     : DSStatusKind::success;
    // The tile counts the alerts to examine; its note counts them by level, each level
    // there is, so that it adds up to the number and never reads "0 avertissement" above
    // rows badged "Avertissement". Each count agrees with its noun.
    std::string alertNote;
    // Appends to the note, with the separator only before a piece that is not the first, so the
    // order of the calls is the order read. Counts of 1, 0 and 4 give "1 critique · 4
    // informations".
    const auto piece = [&alertNote](long long count, std::string_view one, std::string_view many) {
        if (count <= 0) return;
        alertNote += (alertNote.empty() ? "" : " · ") + Localized::counted(count, one, many);
    };
    piece(c.critical, "%lld critique", "%lld critiques");
    piece(c.warnings, "%lld avertissement", "%lld avertissements");
    piece(information, "%lld information", "%lld informations");
    if (alertNote.empty()) alertNote = Localized::string("Rien à traiter");
    out.push_back({"Alertes à examiner", c.unresolved, c.read, "bell", c.read ? alertKind : DSStatusKind::neutral,
                   c.read ? alertNote : unread, SidebarSection::activity, ActivityRequest::alerts()});
    // Counted over the events the app holds: the note says since when.
    const std::string changesNote = !c.read         ? unread
                                    : c.eventsSince ? sinceText(*c.eventsSince)
                                                    : Localized::string("aucun événement dans le journal");
    out.push_back({"Changements observés", c.observedChanges, c.read, "waveform.path.ecg", DSStatusKind::info,
                   changesNote, SidebarSection::activity, std::nullopt});
    // Zones are watched only while a daemon answers; otherwise they are only declared.
    if (c.observing)
        out.push_back({"Zones suivies", c.zones, true, "lock.shield", DSStatusKind::neutral,
                       Localized::string("périmètre configuré"), SidebarSection::sensitiveZones, std::nullopt});
    else
        out.push_back({"Zones déclarées", c.zones, true, "lock.shield", DSStatusKind::neutral,
                       Localized::string("sans surveillance pour l'instant"), SidebarSection::sensitiveZones,
                       std::nullopt});
    return out;
}

// One line per scan is added under a fixed sentence. That sentence is returned even for an empty
// list, so call this only when there is a scan to report.
std::string DashboardLogic::incompleteScansMessage(const std::vector<IncompleteScan>& scans) {
    std::string out = Localized::string(
        "Certaines sources n'ont pas pu être lues entièrement : les résultats concernés peuvent être sous-estimés.");
    for (const auto& scan : scans) out += "\n• " + displayName(scan.source) + " — " + displayText(scan.state);
    return out;
}

std::string DashboardLogic::lastReadingText(double lastSnapshotAt) {
    return Localized::format("Dernière lecture du service %@", {DetailDateText::shortTime(lastSnapshotAt)});
}

void DashboardLogic::open(AppState& state, SidebarSection section, std::optional<ActivityRequest> request) {
    // The request is stored before the section changes, so that whatever reacts to the new section
    // already finds it. A tile without a request passes an empty one here, so an earlier filter is
    // not carried along.
    state.setActivityRequest(std::move(request));
    select(state, section);
}

void DashboardLogic::select(AppState& state, SidebarSection section) {
    if (state.selectedSection() != section) state.setSelectedSection(section);
}

// Writes and sensitive accesses qualify, unless they were blocked. A blocked write whose facts say
// notUndone still counts, while one with another outcome, or with no facts at all, does not.
bool DashboardLogic::isFileChange(const ActivityEvent& event) {
    const bool changeKind =
        event.kind == ActivityEvent::Kind::fileWrite || event.kind == ActivityEvent::Kind::sensitiveAccess;
    // A change refused but not undone stands: it is one of the changes seen.
    const bool stands = event.facts && event.facts->outcome == ActivityFacts::Outcome::notUndone;
    return changeKind && (stands || !event.isBlockedAccess());
}

// Changes are reduced to a timestamp and a severity so that the bucketing of alert reports can be
// reused for them. The total is summed from the buckets, not from the events, so it always matches
// the bars even when older changes fall outside the window.
ActivitySeries DashboardLogic::activitySeries(const std::vector<ActivityEvent>& events, double now,
                                              const ReportCalendar& calendar) {
    std::vector<AlertRecord> changes;
    std::optional<double> oldest;
    for (const auto& event : events) {
        // Events with no finite time or dated after now are dropped before anything else, so they
        // can neither be counted nor become the oldest one.
        if (!std::isfinite(event.timestamp) || event.timestamp > now) continue;
        // Taken before the file change test on purpose: any event, even a mere launch, shows how
        // far back the journal reaches.
        oldest = std::min(oldest.value_or(event.timestamp), event.timestamp);
        if (!isFileChange(event)) continue;
        AlertRecord record;
        record.timestamp = event.timestamp;
        record.severity = std::string(rawValue(event.severity));
        changes.push_back(std::move(record));
    }
    ActivitySeries series;
    series.buckets = AlertReport::buckets(changes, ActivitySeries::days * 86400.0, false, now, calendar);
    for (const auto& bucket : series.buckets) series.total += bucket.total();
    // Set only when the journal begins inside the window, to tell that earlier empty days may be
    // unrecorded rather than quiet. With a first bucket at 1000000, an oldest event at 1086400
    // sets it and one at 900000 does not.
    if (oldest && !series.buckets.empty() && *oldest >= series.buckets.front().day) series.heldSince = oldest;
    return series;
}

std::string DashboardLogic::activitySpoken(const ActivitySeries& series) {
    std::vector<std::string> pieces{
        series.total == 1 ? Localized::string("1 changement de fichier sur 7 jours")
                          : countText("%lld changements de fichiers sur 7 jours", series.total)};
    for (auto& piece : ReportsLogic::spokenBuckets(series.buckets, false)) pieces.push_back(std::move(piece));
    if (series.heldSince) pieces.push_back(heldSinceText(*series.heldSince));
    return ReportsLogic::spokenSentences(pieces);
}

// Expects finite seconds since the epoch, which are rounded to milliseconds: 1700000000.25 becomes
// 1700000000250. The date is shown in local time with the default locale.
std::string DashboardLogic::heldSinceText(double since) {
    const QLocale locale;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(since * 1000)));
    return Localized::format("Événements conservés depuis le %@ à %@",
                             {locale.toString(when.date(), QStringLiteral("d MMM")).toStdString(),
                              DetailDateText::shortTime(since, locale)});
}

std::string DashboardLogic::sinceText(double since) {
    const QLocale locale;
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(since * 1000)));
    return Localized::format("depuis le %@ à %@", {locale.toString(when.date(), QStringLiteral("d MMM")).toStdString(),
                                                   DetailDateText::shortTime(since, locale)});
}

// Events belong together when title, app, severity and the shortened folder all match; a
// difference in any one of them gives another key.
std::string DashboardLogic::runKey(const ActivityEvent& event) {
    return event.titleKey() + "|" + event.appName + "|" + std::string(rawValue(event.severity)) + "|" +
           ActivityGrouping::folderKey(event.target, kFolderDepth);
}

std::vector<std::vector<ActivityEvent>> DashboardLogic::recentRuns(const std::vector<ActivityEvent>& events) {
    // Takes from the front, so the caller's order decides which events count as recent. The
    // minimum keeps the end iterator within a list shorter than the cap.
    const std::vector<ActivityEvent> head(events.begin(),
                                          events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), kMaximumEvents)));
    auto runs = ActivityGrouping::runs(head, [](const ActivityEvent& e) { return runKey(e); });
    if (runs.size() > kMaximumRuns) runs.resize(kMaximumRuns);
    return runs;
}

// A single event shows its full target. For several, the first one's folder stands for the whole
// run, since runKey includes that same folder key.
std::string DashboardLogic::runPath(const std::vector<ActivityEvent>& run) {
    if (run.empty()) return {};
    if (run.size() == 1) return run.front().target;
    return ActivityGrouping::folderKey(run.front().target, kFolderDepth);
}

// Title, severity and app can be read from the first event because runKey makes them common to the
// run; the time spoken is that of the first event only. The number of occurrences is given from
// two events up.
std::string DashboardLogic::runSpokenLabel(const std::vector<ActivityEvent>& run) {
    if (run.empty()) return {};
    const ActivityEvent& first = run.front();
    return Spoken::join({DetailDateText::shortTime(first.timestamp), accessibilityName(first.severity).toStdString(),
                         Spoken::localized(first.titleKey()),
                         run.size() > 1 ? std::optional(Spoken::occurrences(static_cast<long long>(run.size())))
                                        : std::nullopt,
                         runPath(run), first.appDisplayName()});
}

}  // namespace quorrin
