#pragma once
// The "Inventaire IA" screen: the detected AI apps of the app-wide state, narrowed by a
// filter and a search, grouped by category in a single-selection list, with the selected
// app's detail beside it and a button that asks for a new scan. Its own state (selection,
// filter, search) lives as long as the screen; the lists are recomputed whenever the app
// state changes.
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/Features/Inventory/InventoryLogic.hpp"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QToolButton;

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
    explicit ScanSummary(QWidget* parent = nullptr);
    void update(bool isLoading, long long count);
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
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
};

}  // namespace quorrin
