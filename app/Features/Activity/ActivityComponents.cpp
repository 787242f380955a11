/*
 * Holds the process-wide set of factories from which the activity screen gets its detail panes and
 * alert rows. The set starts as simple two-line widgets and setShared() replaces its entries one
 * by one. Widgets already built are not touched by a replacement.
 */
#include "app/Features/Activity/ActivityComponents.hpp"

#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// The box has no parent, so the caller takes it over by placing it in a layout or giving it a
// parent. The two labels become its children when they join the column.
QWidget* twoLines(const std::string& title, const std::string& caption) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(4);
    auto* heading = new DSLabel(QString::fromStdString(title), DSTypography::heading(), DSColors::textPrimary());
    heading->setWordWrap(true);
    auto* text = new DSLabel(QString::fromStdString(caption), DSTypography::caption(), DSColors::textSecondary());
    text->setWordWrap(true);
    column->addWidget(heading);
    column->addWidget(text);
    column->addStretch(1);
    return box;
}

// A local static is built at the first call, so the set is ready even when other static objects
// ask for it during start-up.
ActivityComponents& storage() {
    static ActivityComponents components = ActivityComponents::placeholders();
    return components;
}

}  // namespace

ActivityComponents ActivityComponents::placeholders() {
    ActivityComponents c;
    c.eventDetail = [](AppState&, const ActivityEvent& event) {
        return twoLines(Localized::string(event.titleKey()), event.target);
    };
    c.alertGroupDetail = [](AppState&, const AlertGroup& group) {
        return twoLines(Localized::canonicalAlertTitle(group.latest().title), group.latest().body);
    };
    c.alertGroupRow = [](AppState&, const AlertGroup& group, bool) {
        std::string caption = Localized::appName(group.latest().appName, group.latest().origin);
        // A group of three adds " · ×3" after the app's name; a single alert adds nothing.
        if (group.count() > 1) caption += " · ×" + std::to_string(group.count());
        QWidget* row = twoLines(group.latest().title, caption);
        // Replaces the 16-pixel margins of twoLines(), which suit a pane, with tighter ones for a
        // list row.
        row->layout()->setContentsMargins(0, 4, 0, 4);
        return row;
    };
    return c;
}

const ActivityComponents& ActivityComponents::shared() { return storage(); }

void ActivityComponents::setShared(ActivityComponents components) {
    ActivityComponents& s = storage();
    // An empty factory leaves the present one in place, so a caller may install just some of them
    // and the screen still finds a callable function in each field.
    if (components.eventDetail) s.eventDetail = std::move(components.eventDetail);
    if (components.alertGroupDetail) s.alertGroupDetail = std::move(components.alertGroupDetail);
    if (components.alertGroupRow) s.alertGroupRow = std::move(components.alertGroupRow);
}

}  // namespace quorrin
