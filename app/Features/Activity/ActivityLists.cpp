/*
 * Shows the journal's events and alerts as two scrolling lists whose row widgets are built by a
 * lazy column. Each display call returns early when nothing differs from the last one; otherwise
 * it gives the column one keyed entry per row, with a flag telling whether it changed and a
 * function that builds it. Clicks leave as signals carrying a run key, an event id or an alert id.
 * The lists don't change the selection or the opened runs themselves: the owner reacts and calls
 * display again. An empty list swaps the column for a placeholder.
 */
#include "app/Features/Activity/ActivityLists.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "app/DesignSystem/Components/DSLazyColumn.hpp"
#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSListSelection.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Activity/ActivityControls.hpp"
#include "app/Features/Activity/ActivityRows.hpp"
#include "app/Base/EventIdentity.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QString lookedUp(const QString& key) { return QString::fromStdString(Localized::string(key.toStdString())); }

constexpr int kRowHorizontalInset = 10;
constexpr int kRowVerticalInset = 6;
// Equals the disclosure button's width plus the header's spacing (18 + 4), so the events of an
// open run line up with its label.
constexpr int kGroupIndent = 22;

// Replaces the scroll area's content, keeping the scroll position. The old content is
// deleted later: the click that led here may still be running inside it.
void replaceContent(QScrollArea* area, QWidget* content) {
    const int position = area->verticalScrollBar()->value();
    // takeWidget hands ownership to the caller, so the old content has to be deleted here.
    if (QWidget* old = area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    dsSetScrollContent(area, content);
    area->verticalScrollBar()->setValue(position);
}

// The area's lazy column, made (in place of a placeholder) when it has none.
DSLazyColumn* listColumn(QScrollArea* area, QPointer<DSLazyColumn>& column) {
    // The QPointer is null before the first filled display, after display has reset it for an
    // empty list, or once the column is destroyed.
    if (column) return column;
    if (QWidget* old = area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    column = new DSLazyColumn(area, QMargins(8, 8, 8, 8), 2);
    return column;
}

// The rows of `column`'s built entries, in list order: a group gives its label, then its
// event rows.
std::vector<ActivityListRow*> builtListRows(const DSLazyColumn* column) {
    std::vector<ActivityListRow*> out;
    if (!column) return out;
    // Entries not built yet are missing, so a position in the result is not an index into the
    // list.
    for (QWidget* entry : column->builtRows()) {
        if (auto* group = qobject_cast<ActivityRunGroup*>(entry)) {
            out.push_back(group->label());
            for (auto* row : group->eventRows()) out.push_back(row);
        } else if (auto* row = qobject_cast<ActivityListRow*>(entry)) {
            out.push_back(row);
        }
    }
    return out;
}

// A short key for a listed event, made from its identity (the column hashes and compares the
// keys of every entry on each change, and ids hold whole paths): "e" and 14 hex digits of a
// digest. The rare event whose digest another one took is keyed by its id instead.
std::string eventKey(const ActivityEvent& event) {
    // Only identity fields enter the digest: an event whose details change keeps its key, and the
    // change is left to the comparison of entries. std::hash values hold for one execution of the
    // program only, so these keys must not be stored.
    std::uint64_t h = std::hash<std::string_view>{}(event.target);
    const auto mix = [&h](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(event.appName));
    mix(static_cast<std::uint64_t>(event.kind));
    mix(static_cast<std::uint64_t>(EventIdentity::milliseconds(event.timestamp)));
    mix(static_cast<std::uint64_t>(event.occurrence));
    char key[16] = "e";
    static constexpr char kDigits[] = "0123456789abcdef";
    // Takes the low 56 bits, lowest hex digit first: h = 0x1f gives "ef1" followed by twelve
    // zeros, 15 characters in all.
    for (int i = 0; i < 14; ++i) key[1 + i] = kDigits[(h >> (4 * i)) & 0xF];
    return std::string(key, 15);
}

void setUpList(QScrollArea* area) {
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->viewport()->setAutoFillBackground(false);
    // Transparent without a style sheet: one would restyle every row the list builds.
    area->setAutoFillBackground(false);
}


}  // namespace

// MARK: row

ActivityListRow::ActivityListRow(QWidget* content, std::string tag, bool isSelected, QWidget* parent)
    : QWidget(parent), content_(content), tag_(std::move(tag)), isSelected_(isSelected) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(kRowHorizontalInset, kRowVerticalInset, kRowHorizontalInset, kRowVerticalInset);
    box->addWidget(content_);
    dsSelectableRow(this, isSelected_);
    setCursor(Qt::PointingHandCursor);
    if (!content_->accessibleName().isEmpty()) setAccessibleName(content_->accessibleName());
}

void ActivityListRow::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the row cancels the click. The base call still uses this row after the
    // signal, so a slot must not delete it at once; replaceContent and listColumn use deleteLater
    // for that reason.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit chosen(tag_);
    QWidget::mouseReleaseEvent(event);
}

// MARK: placeholder

ActivityEmptyState::ActivityEmptyState(const QString& icon, const QString& title, const QString& text, QWidget* parent)
    : QWidget(parent), icon_(icon) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    column->addStretch(1);
    auto* symbol = new DSSymbolView(icon, dsWeighted(DSIcon::illustration(), QFont::Light), DSColors::textTertiary());
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    title_ = new DSLabel(lookedUp(title), DSTypography::heading(), DSColors::textSecondary());
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    text_ = new DSLabel(lookedUp(text), DSTypography::caption(), DSColors::textTertiary());
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    text_->setContentsMargins(24, 0, 24, 0);
    // Added without an alignment, unlike the title, so that it takes the full width and wraps
    // there. The equal stretches above and below keep the block centred vertically.
    column->addWidget(text_);
    column->addStretch(1);
}

// MARK: run group

ActivityRunGroup::ActivityRunGroup(const EventRun& run, const std::optional<std::string>& selected, bool expanded,
                                   QWidget* parent)
    : QWidget(parent), key_(run.key), expanded_(expanded) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(4);
    disclosure_ = new ActivitySymbolButton(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                           dsWeighted(DSIcon::small(), QFont::DemiBold), DSColors::textTertiary());
    disclosure_->setCheckable(true);
    disclosure_->setChecked(expanded);
    disclosure_->setFixedSize(18, 28);
    // Asks for the opposite of the state the group was built with and leaves expanded_ alone. The
    // group changes once the owner has passed the new set of opened runs to display.
    connect(disclosure_, &QAbstractButton::clicked, this,
            [this] { emit expansionRequested(key_, !expanded_); });
    headerRow->addWidget(disclosure_, 0, Qt::AlignTop);
    // One string holds the selection for both levels: a run key selects the label, an event id
    // selects a row below it. Both kinds of row emit through the same chosen signal, so the
    // receiver gets either form.
    const bool labelSelected = selected && *selected == run.key;
    label_ = new ActivityListRow(new ActivityRunRow(run.events, labelSelected), run.key, labelSelected);
    connect(label_, &ActivityListRow::chosen, this, &ActivityRunGroup::chosen);
    headerRow->addWidget(label_, 1);
    column->addWidget(header);

    // A closed group builds no event rows, and eventRows_ stays empty.
    if (!expanded) return;
    for (const auto& e : run.events) {
        const std::string id = e.id();
        const bool isSelected = selected && *selected == id;
        auto* row = new ActivityListRow(new ActivityEventRow(e, isSelected), id, isSelected);
        connect(row, &ActivityListRow::chosen, this, &ActivityRunGroup::chosen);
        auto* indented = new QHBoxLayout;
        indented->setContentsMargins(kGroupIndent, 0, 0, 0);
        indented->addWidget(row);
        column->addLayout(indented);
        eventRows_.push_back(row);
    }
}

// MARK: event list

bool ActivityEventList::EntryShown::operator==(const EntryShown& other) const {
    // Compares what is drawn, not where it lies: the run and event indices are ignored, so an
    // event pushed from index 0 to 1 by a newer one still counts as unchanged. A folded entry
    // depends on its whole run, a single one on its own event only.
    if (folded != other.folded || expanded != other.expanded || selected != other.selected) return false;
    if (folded) return shownRun() == other.shownRun();
    return shownRun().events[event] == other.shownRun().events[other.event];
}

ActivityEventList::ActivityEventList(QWidget* parent) : QScrollArea(parent) { setUpList(this); }

void ActivityEventList::display(std::vector<EventRun> given, const std::optional<std::string>& selected,
                                const std::set<std::string>& expandedRuns) {
    std::set<std::string> expanded;
    // Keeps only the opened keys present in this list, so opening or closing a run that is
    // filtered out causes no update.
    for (const auto& run : given)
        if (expandedRuns.contains(run.key)) expanded.insert(run.key);
    if (shown_ && shown_->selected == selected && shown_->expanded == expanded && *shown_->runs == given) return;
    // The runs are shared and constant: each entry and each row builder holds them, so a row built
    // long after this call still reads the list it was made for. The reference below points into
    // the local copy and stays valid to the end of the call.
    const Shown next{std::make_shared<const std::vector<EventRun>>(std::move(given)), selected, std::move(expanded)};
    shown_ = next;
    const std::vector<EventRun>& runs = *next.runs;

    if (runs.empty()) {
        column_ = nullptr;
        entries_.clear();
        replaceContent(this, new ActivityEmptyState(QStringLiteral("waveform.path.ecg"), QStringLiteral("Aucun événement"),
                                                    QStringLiteral("Aucun événement ne correspond aux filtres en cours.")));
        return;
    }
    // The old entries describe rows of a column that is gone. If they were kept, equal entries
    // would be reported as unchanged to a new column that has never built them.
    if (!column_) entries_.clear();
    DSLazyColumn* column = listColumn(this, column_);

    // Kinds of entries, for the height estimates of those not built yet.
    enum Kind { event, eventWithDetails, closedRun, openRun };
    std::unordered_map<std::string, EntryShown> entries;
    entries.reserve(runs.size());
    std::vector<DSLazyColumn::Row> rows;
    rows.reserve(runs.size());
    std::unordered_set<std::string> usedKeys;
    usedKeys.reserve(runs.size());
    // An entry has changed when its key is new or its content differs from the last display. The
    // new map replaces entries_ at the end, which drops the keys that are no longer listed.
    const auto add = [&](std::string key, const EntryShown& entry, int kind, std::function<QWidget*()> make) {
        const auto before = entries_.find(key);
        const bool changed = before == entries_.end() || !(before->second == entry);
        entries.insert_or_assign(key, entry);
        rows.push_back({std::move(key), changed, kind, std::move(make)});
    };
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const EventRun& run = runs[r];
        // With a threshold of 3, a run of two events gives two plain rows and a run of three gives
        // one group.
        if (run.events.size() >= ActivityViewState::kRunThreshold) {
            EntryShown entry{next.runs, r, 0, true, next.expanded.contains(run.key), std::nullopt};
            // The selection is stored only in the entry it touches, so moving it from one run to
            // another changes two entries and leaves the rest alone. A closed run counts as
            // touched when the selected event is inside it.
            if (selected && (*selected == run.key || std::any_of(run.events.begin(), run.events.end(), [&](const auto& e) {
                                 return hasEventID(e, *selected);
                             })))
                entry.selected = selected;
            // The prefixes keep the three kinds of key apart: a digest key has only hex digits
            // after its "e", so it can equal neither "run:..." nor "event:...".
            add("run:" + run.key, entry, entry.expanded ? openRun : closedRun, [this, entry] {
                auto* group = new ActivityRunGroup(entry.shownRun(), entry.selected, entry.expanded);
                connect(group, &ActivityRunGroup::chosen, this, &ActivityEventList::chosen);
                connect(group, &ActivityRunGroup::expansionRequested, this, &ActivityEventList::expansionRequested);
                return group;
            });
            continue;
        }
        for (std::size_t i = 0; i < run.events.size(); ++i) {
            const ActivityEvent& e = run.events[i];
            const bool isSelected = selected && hasEventID(e, *selected);
            EntryShown entry{next.runs, r, i, false, false, isSelected ? selected : std::nullopt};
            std::string key = eventKey(e);
            if (!usedKeys.insert(key).second) {
                key = "event:" + e.id();
                usedKeys.insert(key);
            }
            // The full id is built only when the row is; until then hasEventID answers the
            // selection test without that string.
            add(std::move(key), entry, e.details ? eventWithDetails : event, [this, entry, isSelected] {
                const ActivityEvent& shown = entry.shownRun().events[entry.event];
                auto* row = new ActivityListRow(new ActivityEventRow(shown, isSelected), shown.id(), isSelected);
                connect(row, &ActivityListRow::chosen, this, &ActivityEventList::chosen);
                return row;
            });
        }
    }
    entries_ = std::move(entries);
    column->setRows(std::move(rows));
}

std::vector<ActivityListRow*> ActivityEventList::rows() const { return builtListRows(column_); }

std::vector<ActivityRunGroup*> ActivityEventList::groups() const {
    std::vector<ActivityRunGroup*> out;
    if (!column_) return out;
    for (QWidget* entry : column_->builtRows())
        if (auto* group = qobject_cast<ActivityRunGroup*>(entry)) out.push_back(group);
    return out;
}

// Null while the column is shown or before the first display, since the area's widget is then no
// placeholder.
ActivityEmptyState* ActivityEventList::emptyListView() const { return qobject_cast<ActivityEmptyState*>(widget()); }

// MARK: alert list

ActivityAlertList::ActivityAlertList(QWidget* parent) : QScrollArea(parent) { setUpList(this); }

void ActivityAlertList::display(const std::vector<AlertGroup>& groups, const std::optional<UUID>& selected,
                                const RowFactory& makeRow) {
    Shown next{groups, selected};
    // makeRow is not part of the comparison, so what it draws should depend only on the group and
    // the selection it is given.
    if (shown_ && *shown_ == next) return;
    shown_ = next;

    if (groups.empty()) {
        column_ = nullptr;
        rowsShown_.clear();
        replaceContent(this,
                       new ActivityEmptyState(QStringLiteral("bell"), QStringLiteral("Aucune alerte"),
                                              QStringLiteral("Aucun événement observé n'a donné lieu à une alerte.")));
        return;
    }
    // As in the event list, a new column must see every row as changed.
    if (!column_) rowsShown_.clear();
    DSLazyColumn* column = listColumn(this, column_);
    std::unordered_map<std::string, std::pair<AlertGroup, bool>> shown;
    std::vector<DSLazyColumn::Row> rows;
    rows.reserve(groups.size());
    for (const auto& group : groups) {
        const bool isSelected = selected && *selected == group.id();
        std::string key = group.id().string();
        const auto before = rowsShown_.find(key);
        const bool changed =
            before == rowsShown_.end() || before->second.second != isSelected || !(before->second.first == group);
        // The builder can run after display has returned, so it holds copies of the group and of
        // makeRow. Whatever makeRow itself refers to must live as long as the rows can be built.
        rows.push_back({key, changed, 0, [this, group, isSelected, makeRow] {
                            auto* row = new ActivityListRow(makeRow(group, isSelected), group.id().string(), isSelected);
                            // The row's tag is the id as text; capturing the UUID lets the list
                            // emit it without parsing that text back.
                            const UUID id = group.id();
                            connect(row, &ActivityListRow::chosen, this, [this, id] { emit chosen(id); });
                            return row;
                        }});
        // The key is moved only here, after the lookup and the copy placed in the row.
        shown.insert_or_assign(std::move(key), std::pair<AlertGroup, bool>{group, isSelected});
    }
    rowsShown_ = std::move(shown);
    column->setRows(std::move(rows));
}

std::vector<ActivityListRow*> ActivityAlertList::rows() const { return builtListRows(column_); }

ActivityEmptyState* ActivityAlertList::emptyView() const { return qobject_cast<ActivityEmptyState*>(widget()); }

}  // namespace quorrin
