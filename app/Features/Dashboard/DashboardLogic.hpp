#pragma once
// What the dashboard shows, computed from the app-wide state each time it is drawn: the
// counts of its tiles and panels, the badges of its status row, the message of the
// incomplete-scan banner, the runs of the recent-events table and their spoken labels,
// and the navigation writes of its links.
#include <optional>
#include <string>
#include <vector>

#include "Shared/App/AlertReport.hpp"
#include "Shared/App/ReportCalendar.hpp"
#include "app/AppState/ActivityRequest.hpp"
#include "app/AppState/IncompleteScan.hpp"
#include "app/AppState/ProtectionHealth.hpp"
#include "app/AppState/SidebarSection.hpp"
#include "app/Models/ActivityEvent.hpp"
#include "app/Base/DSStatusKind.hpp"
#include "app/Services/DaemonStatus.hpp"

namespace quorrin {

class AppState;

struct DashboardCounts {
    // Apps and tools of this computer; browser extensions are counted apart.
    long long detectedApps = 0;
    long long browserExtensions = 0;
    long long activeApps = 0;
    long long unresolved = 0;
    long long critical = 0;
    long long warnings = 0;
    long long observedChanges = 0;  // the recent file changes (`DashboardLogic::isFileChange`)
    long long zones = 0;
    long long mcpServers = 0;
    // Apps not running of which only a configuration was found (not the app itself).
    long long configurationOnlyApps = 0;
    // A daemon answers: the zones are watched, not only declared.
    bool observing = true;
    // The lists come from a reading: without one, nothing was looked at and no count is 0.
    bool read = true;
    // A source of the apps (or of the extensions) was not read whole: its count is a lower
    // bound. An unread browser profile leaves the apps' count exact.
    bool appsIncomplete = false;
    bool extensionsIncomplete = false;
    // The oldest event the app holds: the start of the period its changes are counted over.
    std::optional<double> eventsSince;
    // The donut's installed apps that are not running: detected minus active minus those
    // known by their configuration alone, never below 0.
    long long installedApps() const {
        const long long rest = detectedApps - activeApps - configurationOnlyApps;
        return rest > 0 ? rest : 0;
    }

    static DashboardCounts of(const AppState& state);
    bool operator==(const DashboardCounts&) const = default;
};

// A badge of the status row.
struct DashboardBadge {
    DSStatusKind kind = DSStatusKind::neutral;
    std::string label;  // a key, looked up by the badge
    std::string symbol;
    std::optional<std::string> help;  // tooltip, already in the user's language
    bool operator==(const DashboardBadge&) const = default;
};

// One indicator tile: what it shows and where it leads.
struct DashboardTile {
    std::string title;  // a key
    long long value = 0;
    bool known = true;  // else the value is not shown ("—"): nothing was read
    std::string symbol;
    DSStatusKind kind = DSStatusKind::neutral;
    std::string note;  // in the user's language
    SidebarSection section = SidebarSection::dashboard;
    std::optional<ActivityRequest> request;
};

// The activity panel's chart: the file changes of the last seven calendar days, counted by
// day and severity.
struct ActivitySeries {
    static constexpr int days = 7;
    std::vector<AlertReport::DayCount> buckets;  // oldest first, today last
    long long total = 0;
    // The oldest event the app holds, when it lies inside the seven days: the days before
    // it are unknown to the app, not quiet.
    std::optional<double> heldSince;
    bool operator==(const ActivitySeries&) const = default;
};

struct DashboardLogic {
    DashboardLogic() = delete;

    // "Connexion…" before the first reading (except in demonstration), else by status.
    static DashboardBadge serviceBadge(bool hasLoadedOnce, DaemonStatus status);
    // The background service the user has not enabled: neutral, nothing observed.
    static DashboardBadge notEnabledBadge();
    static DashboardBadge protectionBadge(const ProtectionHealth& health);
    // A count that may be short: "au moins 3" when `lowerBound`, else "3".
    static std::string boundedCount(long long count, bool lowerBound);
    // The four tiles, in order.
    static std::vector<DashboardTile> tiles(const DashboardCounts& counts);
    // The first sentence, then one "• source — state" line per incomplete scan.
    static std::string incompleteScansMessage(const std::vector<IncompleteScan>& scans);
    // "Dernière lecture du service HH:mm" in the user's locale.
    static std::string lastReadingText(double lastSnapshotAt);

    // A link's writes: the request first (none drops a pending one), then the section
    // when it differs from the selected one.
    static void open(AppState& state, SidebarSection section, std::optional<ActivityRequest> request);
    // Selects `section` only when another one is selected; the request is left alone.
    static void select(AppState& state, SidebarSection section);

    // A write or a change in a sensitive zone; a refused opening changed nothing, a change
    // refused but not undone stands.
    static bool isFileChange(const ActivityEvent& event);
    // The file changes among `events` dated within the seven calendar days that end with
    // today (none after `now`), in `calendar`'s days.
    static ActivitySeries activitySeries(const std::vector<ActivityEvent>& events, double now,
                                         const ReportCalendar& calendar);
    // The chart's spoken value: the total, then one piece per day that holds changes.
    static std::string activitySpoken(const ActivitySeries& series);
    // "Événements conservés depuis le 12 déc. à 09:30", in the user's locale.
    static std::string heldSinceText(double since);
    // "depuis le 12 déc. à 09:30": the period of the changes' tile.
    static std::string sinceText(double since);

    // title key | app name | severity name | folder of the target at depth 3.
    static std::string runKey(const ActivityEvent& event);
    // The first 60 events folded into runs of equal keys, at most 5 runs.
    static std::vector<std::vector<ActivityEvent>> recentRuns(const std::vector<ActivityEvent>& events);
    // The second line of a run's row: the target alone, or its folder for a longer run.
    static std::string runPath(const std::vector<ActivityEvent>& run);
    // The row's spoken label: time, severity, title, occurrences, path, app.
    static std::string runSpokenLabel(const std::vector<ActivityEvent>& run);
};

}  // namespace quorrin
