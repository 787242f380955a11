#pragma once
// The two lists of the activity screen and their placeholder: the event list (runs of
// similar events, folded from three events on, single selection by tag), the alert-group
// list, and the centred symbol, title and text shown when there is nothing to list or
// nothing selected. The lists draw their own selection look; clicking a row hands its tag
// to the screen, which owns the selection and rebuilds the list.
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/AppState/AlertGroup.hpp"
#include "app/Features/Activity/ActivityFiltering.hpp"

namespace quorrin {

class ActivitySymbolButton;
class DSLabel;
class DSLazyColumn;

// A list row: its content with the selection background, reporting clicks by tag.
class ActivityListRow : public QWidget {
    Q_OBJECT
public:
    ActivityListRow(QWidget* content, std::string tag, bool isSelected, QWidget* parent = nullptr);
    const std::string& tag() const { return tag_; }
    bool isSelected() const { return isSelected_; }
    QWidget* content() const { return content_; }

signals:
    void chosen(const std::string& tag);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* content_;
    std::string tag_;
    bool isSelected_;
};

// Symbol, title and explanatory text centred in the space offered. Title and text are
// looked up; only they are read by accessibility.
class ActivityEmptyState : public QWidget {
    Q_OBJECT
public:
    ActivityEmptyState(const QString& icon, const QString& title, const QString& text, QWidget* parent = nullptr);
    QString icon() const { return icon_; }
    DSLabel* titleLabel() const { return title_; }
    DSLabel* textLabel() const { return text_; }

private:
    QString icon_;
    DSLabel* title_;
    DSLabel* text_;
};

// A group of three or more events: a disclosure button and the run's own row, then, while
// open, one row per event.
class ActivityRunGroup : public QWidget {
    Q_OBJECT
public:
    ActivityRunGroup(const EventRun& run, const std::optional<std::string>& selected, bool expanded,
                     QWidget* parent = nullptr);
    const std::string& key() const { return key_; }
    bool isExpanded() const { return expanded_; }
    ActivityListRow* label() const { return label_; }
    ActivitySymbolButton* disclosure() const { return disclosure_; }
    std::vector<ActivityListRow*> eventRows() const { return eventRows_; }

signals:
    void chosen(const std::string& tag);
    void expansionRequested(const std::string& key, bool expanded);

private:
    std::string key_;
    bool expanded_;
    ActivityListRow* label_;
    ActivitySymbolButton* disclosure_;
    std::vector<ActivityListRow*> eventRows_;
};

// The journal: flat rows and run groups, built only near what the list shows. A new list
// builds again only the entries whose events, selection or opening changed (entries are
// known by their event's identity or their run's key); the others keep their widgets.
class ActivityEventList : public QScrollArea {
    Q_OBJECT
public:
    explicit ActivityEventList(QWidget* parent = nullptr);

    // Shows `runs` (none: the empty placeholder). Rebuilds only what changed.
    void display(std::vector<EventRun> runs, const std::optional<std::string>& selected,
                 const std::set<std::string>& expandedRuns);

    // The built rows, in list order: flat event rows, group labels, and the event rows of
    // open groups.
    std::vector<ActivityListRow*> rows() const;
    std::vector<ActivityRunGroup*> groups() const;
    // The placeholder, while the list is empty.
    ActivityEmptyState* emptyListView() const;

signals:
    void chosen(const std::string& tag);
    void expansionRequested(const std::string& key, bool expanded);

private:
    using Runs = std::shared_ptr<const std::vector<EventRun>>;
    struct Shown {
        Runs runs;  // never null
        std::optional<std::string> selected;
        std::set<std::string> expanded;
    };
    // What one entry of the list shows: one event of a run shown flat, or a run group.
    struct EntryShown {
        Runs runs;
        std::size_t run = 0;
        std::size_t event = 0;  // of a flat event
        bool folded = false;
        bool expanded = false;
        std::optional<std::string> selected;  // when it names the run or one of its events
        const EventRun& shownRun() const { return (*runs)[run]; }
        bool operator==(const EntryShown& other) const;
    };
    std::optional<Shown> shown_;
    QPointer<DSLazyColumn> column_;
    std::unordered_map<std::string, EntryShown> entries_;
};

class ActivityAlertList : public QScrollArea {
    Q_OBJECT
public:
    using RowFactory = std::function<QWidget*(const AlertGroup& group, bool isSelected)>;

    explicit ActivityAlertList(QWidget* parent = nullptr);

    // Shows one row per group (none: the "Aucune alerte" placeholder), built only near what
    // the list shows. Builds again only the rows whose group or selection changed (groups are
    // known by their id).
    void display(const std::vector<AlertGroup>& groups, const std::optional<UUID>& selected, const RowFactory& makeRow);

    // The built rows, in list order.
    std::vector<ActivityListRow*> rows() const;
    ActivityEmptyState* emptyView() const;

signals:
    void chosen(const UUID& groupID);

private:
    struct Shown {
        std::vector<AlertGroup> groups;
        std::optional<UUID> selected;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> shown_;
    QPointer<DSLazyColumn> column_;
    std::unordered_map<std::string, std::pair<AlertGroup, bool>> rowsShown_;  // by group id
};

}  // namespace quorrin
