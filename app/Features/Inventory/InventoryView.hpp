#pragma once
// The "Inventaire IA" screen: the detected AI apps of the app-wide state, narrowed by a
// filter and a search, grouped by category in a single-selection list, with the selected
// app's detail beside it and a button that asks for a new scan. While no background service
// answers it says so (nothing read is not nothing found), and a source not read whole
// marks the counts and the items it touches. Its own state (selection,
// filter, search) lives as long as the screen; the lists are recomputed whenever the app
// state changes.
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/AppState/IncompleteScan.hpp"
#include "app/Features/Dashboard/ServiceAbsence.hpp"
#include "app/Features/Inventory/InventoryLogic.hpp"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QToolButton;
class QVBoxLayout;

namespace quorrin {

class AIAppDetailView;
class AIAppRow;
class AppState;
class DetailColumn;
class DSLabel;
class RefreshButton;
class SegmentedPicker;

// The scan summary: the variant with its scope text when it fits, else the short one.
class ScanSummary : public QWidget {
    Q_OBJECT
public:
    // What the count stands for: a whole reading, an incomplete one (a lower bound), or none.
    enum class Reading { complete, incomplete, none };
    explicit ScanSummary(QWidget* parent = nullptr);
    // `serviceNotEnabled`: with nothing read, the service was never enabled (rather than silent).
    // `apps`: the apps and tools of this computer; `extensions`: the browser extensions.
    // `incomplete`: which of the two counts are lower bounds (apps, extensions).
    void update(bool isLoading, long long apps, long long extensions, Reading reading = Reading::complete,
                bool serviceNotEnabled = false, std::pair<bool, bool> incomplete = {});
    bool showsScope() const;
    DSLabel* countLabel() const { return count_[0]; }
    DSLabel* scopeLabel() const { return scope_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void choose();
    QWidget* variants_[2];
    QWidget* spinners_[2];
    DSLabel* count_[2];
    DSLabel* scope_;
};

class InventoryView : public QWidget {
    Q_OBJECT
public:
    using FilterKind = InventoryFilterKind;

    explicit InventoryView(AppState& state, QWidget* parent = nullptr);

    const std::optional<std::string>& selectedApp() const { return selectedApp_; }
    FilterKind filter() const { return filter_; }
    const std::string& search() const { return search_; }

    // What the controls do.
    void setFilter(FilterKind filter);
    void setSearch(const std::string& text);
    void select(const std::string& appID);

    std::vector<AIApp> filteredApps() const;
    std::vector<InventoryLogic::Group> groupedApps() const;

    // --- Parts of the screen ---
    RefreshButton* rescanButton() const { return rescan_; }
    QLineEdit* searchField() const { return searchField_; }
    QToolButton* clearButton() const { return clear_; }
    ScanSummary* summary() const { return summary_; }
    SegmentedPicker* filterPicker() const { return picker_; }
    QListWidget* list() const { return list_; }
    std::vector<AIAppRow*> rows() const;
    // The section headers' spoken labels, in list order.
    std::vector<QString> sectionLabels() const;
    int skeletonRows() const;
    // Nothing while the empty detail state is shown.
    AIAppDetailView* detail() const { return detail_; }
    QWidget* emptyDetail() const;
    // The banners above the list: the service's absence, an incomplete scan.
    const std::vector<QWidget*>& banners() const { return banners_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshBanners();
    // The incomplete scans of the inventory's own sources (the privacy database aside).
    std::vector<IncompleteScan> inventoryScans() const;
    void rebuildList();
    void refreshDetail();
    void onCurrentItemChanged(QListWidgetItem* item);

    AppState& state_;
    std::optional<std::string> selectedApp_;
    FilterKind filter_ = FilterKind::all;
    std::string search_;
    RefreshButton* rescan_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QToolButton* clear_ = nullptr;
    ScanSummary* summary_ = nullptr;
    SegmentedPicker* picker_ = nullptr;
    QListWidget* list_ = nullptr;
    DetailColumn* detailColumn_ = nullptr;
    AIAppDetailView* detail_ = nullptr;
    QVBoxLayout* bannerColumn_ = nullptr;
    std::vector<QWidget*> banners_;
    std::optional<std::optional<ServiceAbsence>> shownAbsence_;
    std::vector<IncompleteScan> shownScans_;
};

}  // namespace quorrin
