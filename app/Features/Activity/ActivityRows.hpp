#pragma once
// Rows of the activity journal: one event, or a run of similar consecutive events folded
// into one line, each ending its second line with the severity badge. The rows hold no
// state: the list builds a row again when its events or its selection change.
#include <QWidget>

#include <string>
#include <vector>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Models/ActivityEvent.hpp"

namespace quorrin {

// A one-line text that keeps its beginning and end and loses its middle when too narrow.
class MiddleElidedLabel : public DSLabel {
    Q_OBJECT
public:
    MiddleElidedLabel(const QString& text, const QFont& font, DSColor color, QWidget* parent = nullptr);
    // The text as drawn at the current width.
    QString shownText() const;
    // One line high. The width a layout gives it (its policy ignores the preferred one) is
    // the width it elides to, so the whole text is never measured.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The severity's level label and glyph in a status badge.
class SeverityLevelBadge : public DSStatusBadge {
    Q_OBJECT
public:
    SeverityLevelBadge(DSStatusKind kind, bool onSelectedRow, QWidget* parent = nullptr);
};

class ActivityEventRow : public QWidget {
    Q_OBJECT
public:
    ActivityEventRow(const ActivityEvent& event, bool isSelected, QWidget* parent = nullptr);

    const ActivityEvent& event() const { return event_; }
    bool isSelected() const { return isSelected_; }
    DSLabel* titleLabel() const { return title_; }
    DSLabel* appLabel() const { return app_; }
    MiddleElidedLabel* targetLabel() const { return target_; }
    // Present only when the event has details.
    DSLabel* detailsLabel() const { return details_; }
    SeverityLevelBadge* severityBadge() const { return badge_; }
    // The spoken label, as computed when the row was built.
    static std::string spokenLabel(const ActivityEvent& event, double now);

private:
    ActivityEvent event_;
    bool isSelected_;
    DSLabel* title_ = nullptr;
    DSLabel* app_ = nullptr;
    MiddleElidedLabel* target_ = nullptr;
    DSLabel* details_ = nullptr;
    SeverityLevelBadge* badge_ = nullptr;
};

class ActivityRunRow : public QWidget {
    Q_OBJECT
public:
    // `events` holds at least one event; the first one represents the run.
    ActivityRunRow(std::vector<ActivityEvent> events, bool isSelected, QWidget* parent = nullptr);

    const std::vector<ActivityEvent>& events() const { return events_; }
    bool isSelected() const { return isSelected_; }
    DSLabel* titleLabel() const { return title_; }
    DSStatusBadge* countBadge() const { return count_; }
    DSLabel* appLabel() const { return app_; }
    MiddleElidedLabel* folderLabel() const { return folder_; }
    // The files of the run below its folder: a group never hides which files it holds.
    MiddleElidedLabel* filesLabel() const { return files_; }
    SeverityLevelBadge* severityBadge() const { return badge_; }
    static std::string spokenLabel(const std::vector<ActivityEvent>& events, double now);
    // The run's files as the row names them: the first three by their name below the
    // folder, in the run's order, then how many others.
    static std::string filesText(const std::vector<ActivityEvent>& events);

private:
    std::vector<ActivityEvent> events_;
    bool isSelected_;
    DSLabel* title_ = nullptr;
    DSStatusBadge* count_ = nullptr;
    DSLabel* app_ = nullptr;
    MiddleElidedLabel* folder_ = nullptr;
    MiddleElidedLabel* files_ = nullptr;
    SeverityLevelBadge* badge_ = nullptr;
};

}  // namespace quorrin
