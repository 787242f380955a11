#pragma once
// The "Activité & alertes" screen: the page header, the scope picker and the search field,
// the list panel (the journal with its period, filters and runs, or the alert groups) and
// the detail panel of the selected event or group. Its own state (ActivityViewState) starts
// afresh with each screen; it changes the app state only by consuming the activity deep
// link and by marking every open alert as resolved after confirmation.
#include <QWidget>

#include <array>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "app/AppState/AlertGroup.hpp"
#include "app/DesignSystem/DSMotion.hpp"
#include "app/Features/Activity/ActivityComponents.hpp"
#include "app/Features/Activity/ActivityFiltering.hpp"
#include "app/Features/Activity/ActivitySelection.hpp"
#include "platform/core/Clock.hpp"

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace quorrin {

class ActivityAlertList;
class ActivityEmptyState;
class ActivityEventList;
class ActivityFilterButton;
class ActivitySegmentButton;
class ActivitySegmentGroup;
class ActivityTextButton;
class AppState;
class DSHitTarget;
class DSLabel;
class DSPageHeader;

class ActivityView : public QWidget {
    Q_OBJECT
public:
    using TimeRange = ActivityTimeRange;
    using Scope = ActivityScope;

    static constexpr double kMaximumWidth = 1500;

    explicit ActivityView(AppState& state, QWidget* parent = nullptr);
    ActivityView(AppState& state, ActivityComponents components, Clock clock, QWidget* parent = nullptr);
    ~ActivityView() override;

    // --- State and derived values ---
    const ActivityViewState& viewState() const { return view_; }
    std::vector<ActivityEvent> filteredEvents() const;
    std::vector<EventRun> eventRuns() const;
    std::vector<std::string> allAppNames() const;
    bool hasAnyFilterActive() const { return view_.hasAnyFilterActive(); }
    bool isNarrow() const { return view_.isNarrow(); }
    bool isExpanded(const std::string& runKey) const { return view_.isExpanded(runKey); }

    // --- What the controls do ---
    void setScope(Scope scope);
    void setSearchText(const std::string& text);
    void setTimeRange(TimeRange range);
    void toggleFilters();
    void toggleApp(const std::string& appName);
    void toggleKind(ActivityEvent::Kind kind);
    void resetFilters();
    // The list's selection: an event id or a run key.
    void selectEvent(std::optional<std::string> tag);
    void selectAlertGroup(std::optional<UUID> groupID);
    void setExpanded(const std::string& runKey, bool expanded);
    // Presents the confirmation that marks every open alert as resolved.
    void requestResolveAll();

    // --- Parts of the screen, for the window and for tests ---
    DSPageHeader* header() const { return header_; }
    ActivitySegmentGroup* scopePicker() const { return scopePicker_; }
    ActivitySegmentButton* scopeButton(Scope scope) const;
    QLineEdit* searchField() const { return searchField_; }
    // Shown only while the search text is not empty.
    DSHitTarget* clearSearchButton() const { return clearSearch_; }
    QWidget* listPanel() const { return listPanel_; }
    QWidget* alertsHeader() const { return alertsHeader_; }
    DSLabel* alertsCaption() const { return alertsCaption_; }
    DSHitTarget* resolveAllButton() const { return resolveAll_; }
    QWidget* eventControls() const { return eventControls_; }
    ActivitySegmentGroup* periodPicker() const { return periodPicker_; }
    ActivitySegmentButton* periodSegment(TimeRange range) const;
    ActivityFilterButton* filterButton() const { return filterButton_; }
    // The filter panel, while open.
    QWidget* filterChips() const { return filterChips_; }
    ActivityEventList* eventList() const { return eventList_; }
    ActivityAlertList* alertList() const { return alertList_; }
    QWidget* detailPanel() const { return detailPanel_; }
    // What the detail panel shows now: a detail view or an ActivityEmptyState.
    QWidget* detailContent() const { return detailContent_; }
    // The confirmation, while presented.
    QDialog* resolveAllDialog() const { return resolveAllDialog_; }
    // The animation the last opening or closing of the filter panel ran with (none under
    // Reduce Motion).
    const std::optional<DSAnimation>& lastFilterAnimation() const { return lastFilterAnimation_; }

    int contentPadding() const;
    int panelSpacing() const;
    int detailWidth() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    QWidget* buildControls();
    QWidget* buildListPanel();
    QWidget* buildSearchField();

    // Runs the change handlers for what moved since the last pass, then redraws.
    void refresh();
    // The same, with the events listed in this pass still valid.
    void pass();
    void runHandlers();
    ActivityObservation observe() const;
    void applyRequest();
    void ensureSelection();
    void render();
    void renderScope();
    void renderListPanel();
    void renderControlsDirection();
    void renderFilterChips();
    void renderDetail();
    void renderMetrics();
    void presentResolveAll();
    void finishResolveAll(bool resolve);
    double now() const { return clock_.wallNow(); }
    // The filtered events, worked out once per refresh for the filters in force (a handler
    // that changes them has them worked out again).
    const std::vector<ActivityEvent>& listedEvents() const;

    AppState& state_;
    ActivityComponents components_;
    Clock clock_;
    ActivityViewState view_;
    std::optional<ActivityObservation> observed_;
    bool refreshing_ = false;
    bool dirty_ = false;
    struct Listed {
        ActivityViewState filters;  // the filter fields only
        std::vector<ActivityEvent> events;
    };
    mutable std::optional<Listed> listed_;  // kept while refreshing only

    QWidget* content_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    QHBoxLayout* panels_ = nullptr;
    DSPageHeader* header_ = nullptr;
    ActivitySegmentGroup* scopePicker_ = nullptr;
    std::array<ActivitySegmentButton*, 5> scopeButtons_{};
    QLineEdit* searchField_ = nullptr;
    DSHitTarget* clearSearch_ = nullptr;
    QWidget* listPanel_ = nullptr;
    QWidget* alertsHeader_ = nullptr;
    DSLabel* alertsCaption_ = nullptr;
    DSHitTarget* resolveAll_ = nullptr;
    QWidget* eventControls_ = nullptr;
    QBoxLayout* eventControlsLayout_ = nullptr;
    ActivitySegmentGroup* periodPicker_ = nullptr;
    std::array<ActivitySegmentButton*, 5> periodSegments_{};
    ActivityFilterButton* filterButton_ = nullptr;
    QVBoxLayout* filterChipsSlot_ = nullptr;
    QWidget* filterChips_ = nullptr;
    struct ChipsShown {
        std::vector<std::string> appNames;
        std::set<std::string> apps;
        std::set<ActivityEvent::Kind> kinds;
        std::set<DSStatusKind> severities;
        bool operator==(const ChipsShown&) const = default;
    };
    std::optional<ChipsShown> chipsShown_;
    ActivityEventList* eventList_ = nullptr;
    ActivityAlertList* alertList_ = nullptr;
    QWidget* detailPanel_ = nullptr;
    QVBoxLayout* detailSlot_ = nullptr;
    QWidget* detailContent_ = nullptr;
    struct DetailShown {
        bool alerts = false;
        std::optional<ActivityEvent> event;
        std::optional<AlertGroup> group;
        bool operator==(const DetailShown&) const = default;
    };
    std::optional<DetailShown> detailShown_;
    QDialog* resolveAllDialog_ = nullptr;
    std::optional<DSAnimation> lastFilterAnimation_;
};

}  // namespace quorrin
