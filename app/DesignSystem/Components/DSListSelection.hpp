#pragma once
// The lists' own selection look: a soft accent background with a 3-point accent bar on the
// leading edge, instead of the platform's highlighted row.
//
// - dsSelectableRow(row, selected): a row widget shows DSSelectedRowBackground behind its
//   children while selected.
// - dsOwnSelectionStyle(list): puts a DSTableSelectionStyleRemover in the list; once shown
//   (and whenever asked to schedule), it switches the native highlight off, at once and again
//   0.2 seconds later, on every item view under its nearest ancestor that holds any.
// - DSSelectableRowDelegate: the same background for the rows of an item view.
#include <QStyledItemDelegate>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <vector>

class QAbstractItemView;
class QListWidget;
class QListWidgetItem;

namespace quorrin {

class DSSelectedRowBackground : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarWidth = 3;

    explicit DSSelectedRowBackground(bool isSelected, QWidget* parent = nullptr);
    bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);

    // Draws the selected look in `rect` (nothing when not selected); `widget` gives the appearance.
    static void paint(QPainter& painter, const QRectF& rect, bool isSelected, const QWidget* widget,
                      bool withBar = true);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSelected_;
};

// Gives `row` the selection background (created on first use, kept behind its children).
void dsSelectableRow(QWidget* row, bool isSelected);
// The background `row` shows, if dsSelectableRow was called on it.
DSSelectedRowBackground* dsRowBackground(const QWidget* row);

class DSTableSelectionStyleRemover : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSecondPassMs = 200;

    explicit DSTableSelectionStyleRemover(QWidget* parent = nullptr);

    // Two deferred passes: the next turn of the event loop, and 0.2 seconds later. A pass
    // does nothing once the probe is gone.
    void schedule();
    // Switches the highlight off on every item view under the nearest ancestor holding one.
    void switchOffHighlight();
    // Every item view in `widget`'s subtree, depth first, parent before children.
    static std::vector<QAbstractItemView*> tables(QWidget* widget);

protected:
    void showEvent(QShowEvent* event) override;
};

// The selection of a list beside its detail, after what the list shows changed (a first
// filling, a filter, a search, an item gone): the selected item while a row shows it, else
// the first row's, else none. A list page never opens on an empty detail while it has rows,
// and its detail never shows an item that no row stands for.
template <class ID>
std::optional<ID> dsFollowSelection(const std::optional<ID>& selected, const std::vector<ID>& shown) {
    if (selected && std::find(shown.begin(), shown.end(), *selected) != shown.end()) return selected;
    if (shown.empty()) return std::nullopt;
    return shown.front();
}

void dsOwnSelectionStyle(QAbstractItemView* list);
// The list of a list page (inventory, zones): one selected row at a time, no frame, no
// horizontal scrolling, rows as wide as the list (also beside its scroll bar), its own
// selection look, read by accessibility under `accessibleName` (a key).
QListWidget* dsSelectionList(const char* accessibleName, QWidget* parent);
// After a list was rebuilt: makes `current` (or nothing) the current item and puts the
// scroll position back where it was.
void dsRestoreListPosition(QListWidget* list, QListWidgetItem* current, int scroll);
// Whether the native highlight of `view` has been switched off.
bool hasOwnSelectionStyle(const QAbstractItemView* view);

class DSSelectableRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorrin
