#pragma once
// The "Tableau de bord" screen: whether the monitoring service answers and Protection
// applies, the banners about what limits the app's view, four indicator tiles that lead
// into the other screens, the observed-activity and detected-apps panels, the recent
// events folded into runs, and the macOS-limit note. It owns no data: every part is drawn
// again from the app-wide state whenever the state changes.
#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "app/Features/Dashboard/DashboardLogic.hpp"

class QChartView;
class QPieSeries;
class QPushButton;
class QVBoxLayout;

namespace quorrin {

class AppState;
class DSBanner;
class DSLabel;
class DSMetricTile;
class DSSkeletonBar;
class DSStatusBadge;
class RefreshButton;
class SeverityBarChart;

// The donut of running against installed-only apps, with the total in its hole.
class AppsDonut : public QWidget {
    Q_OBJECT
public:
    AppsDonut(long long running, long long installed, long long configured = 0, QWidget* parent = nullptr);
    long long running() const { return running_; }
    long long installed() const { return installed_; }
    // Apps of which only a configuration was found.
    long long configured() const { return configured_; }
    QPieSeries* series() const { return series_; }
    DSLabel* totalLabel() const { return total_; }
    // "au moins" above the total, while a source of the apps was not read whole.
    void setLowerBound(bool lowerBound);
    DSLabel* lowerBoundLabel() const { return atLeast_; }

private:
    long long running_;
    long long installed_;
    long long configured_;
    QPieSeries* series_;
    DSLabel* total_;
    DSLabel* atLeast_;
};

// A tile shown as the label of a plain button.
class DashboardTileLink : public QAbstractButton {
    Q_OBJECT
public:
    DashboardTileLink(DSMetricTile* tile, QWidget* parent = nullptr);
    DSMetricTile* tile() const { return tile_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    DSMetricTile* tile_;
};

// One run of the recent-events table, drawn from its first event and its size.
class RecentEventRow : public QWidget {
    Q_OBJECT
public:
    explicit RecentEventRow(std::vector<ActivityEvent> run, QWidget* parent = nullptr);
    const std::vector<ActivityEvent>& run() const { return run_; }
    DSLabel* timeLabel() const { return time_; }
    DSLabel* titleLabel() const { return title_; }
    // "×N" for a run of two events or more, else nothing.
    DSStatusBadge* countBadge() const { return count_; }
    DSLabel* pathLabel() const { return path_; }
    DSLabel* appLabel() const { return app_; }
    DSStatusBadge* levelBadge() const { return level_; }
    QPushButton* openButton() const { return open_; }

signals:
    void openRequested();

private:
    std::vector<ActivityEvent> run_;
    DSLabel* time_;
    DSLabel* title_;
    DSStatusBadge* count_ = nullptr;
    DSLabel* path_;
    DSLabel* app_;
    DSStatusBadge* level_;
    QPushButton* open_;
};

class DashboardView : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        // Opens the Full Disk Access pane of the system settings.
        std::function<void()> openFullDiskAccessSettings;
        // The system has a full-disk-access permission at all: where it has none, nothing is
        // said of one (neither missing nor unknown).
        bool fullDiskAccessOffered = true;
        static Environment live();
    };

    explicit DashboardView(AppState& state, QWidget* parent = nullptr);
    DashboardView(AppState& state, Environment environment, QWidget* parent = nullptr);

    bool showLimitDetail() const { return showLimitDetail_; }
    void toggleLimitDetail();

    // --- Parts of the screen, for the window and for tests ---
    RefreshButton* refreshButton() const { return refresh_; }
    DSStatusBadge* serviceBadge() const { return serviceBadge_; }
    DSStatusBadge* protectionBadge() const { return protectionBadge_; }
    // Nothing until a first reading.
    DSLabel* lastReadingLabel() const { return lastReading_; }
    // In page order.
    const std::vector<DSBanner*>& banners() const { return banners_; }
    QPushButton* retryButton() const { return retry_; }
    // "Activer" of the banner shown while the background service is not enabled.
    QPushButton* enableDaemonButton() const { return enableDaemon_; }
    QPushButton* openSettingsButton() const { return openSettings_; }
    const std::vector<DashboardTileLink*>& tileLinks() const { return tileLinks_; }
    // Activity panel: the chart while the last seven days hold file changes, else the
    // placeholder; the held-since caption when the held events begin inside those days.
    SeverityBarChart* activityChart() const { return activityChart_; }
    QWidget* activityPlaceholder() const { return activityPlaceholder_; }
    DSLabel* heldSinceLabel() const { return heldSince_; }
    // Apps panel.
    QAbstractButton* inventoryArrow() const { return inventoryArrow_; }
    AppsDonut* donut() const { return donut_; }
    DSSkeletonBar* donutPlaceholder() const { return donutPlaceholder_; }
    DSLabel* noAppsLabel() const { return noApps_; }
    DSLabel* mcpCountLabel() const { return mcpCount_; }
    // Recent events panel.
    QAbstractButton* allActivityButton() const { return allActivity_; }
    QWidget* tableHeader() const { return tableHeader_; }
    const std::vector<RecentEventRow*>& recentRows() const { return recentRows_; }
    const std::vector<DSSkeletonBar*>& recentPlaceholders() const { return recentPlaceholders_; }
    DSLabel* noEventsLabel() const { return noEvents_; }
    // macOS-limit note; nothing while no source meets the limit.
    QWidget* limitNote() const { return limitNote_; }
    QPushButton* limitButton() const { return limitButton_; }
    DSLabel* limitDetail() const { return limitDetail_; }

private:
    void refresh();
    QWidget* statusRow();
    QWidget* bannerColumn();
    QWidget* kpiRow();
    QWidget* panelsRow();
    QWidget* activityPanel();
    QWidget* appsPanel();
    QWidget* recentEventsPanel();
    QWidget* systemLimitNote();
    QWidget* panel(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* body);

    AppState& state_;
    Environment environment_;
    bool showLimitDetail_ = false;
    RefreshButton* refresh_ = nullptr;
    QVBoxLayout* dynamic_ = nullptr;
    QWidget* content_ = nullptr;
    DSStatusBadge* serviceBadge_ = nullptr;
    DSStatusBadge* protectionBadge_ = nullptr;
    DSLabel* lastReading_ = nullptr;
    std::vector<DSBanner*> banners_;
    QPushButton* retry_ = nullptr;
    QPushButton* enableDaemon_ = nullptr;
    QPushButton* openSettings_ = nullptr;
    std::vector<DashboardTileLink*> tileLinks_;
    SeverityBarChart* activityChart_ = nullptr;
    QWidget* activityPlaceholder_ = nullptr;
    DSLabel* heldSince_ = nullptr;
    QAbstractButton* inventoryArrow_ = nullptr;
    AppsDonut* donut_ = nullptr;
    DSSkeletonBar* donutPlaceholder_ = nullptr;
    DSLabel* noApps_ = nullptr;
    DSLabel* mcpCount_ = nullptr;
    QAbstractButton* allActivity_ = nullptr;
    QWidget* tableHeader_ = nullptr;
    std::vector<RecentEventRow*> recentRows_;
    std::vector<DSSkeletonBar*> recentPlaceholders_;
    DSLabel* noEvents_ = nullptr;
    QWidget* limitNote_ = nullptr;
    QPushButton* limitButton_ = nullptr;
    DSLabel* limitDetail_ = nullptr;
};

}  // namespace quorrin
