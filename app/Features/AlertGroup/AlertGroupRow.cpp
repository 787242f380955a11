/*
 * Builds a list row and its drop-down menu from their own copies of the group. The menu items and
 * the row's accessibility actions are separate QAction objects, but both come from
 * AlertGroupLogic::statusActions for the latest status and both end in AlertGroupLogic::run.
 * Neither class listens to AppState, so a status change or a new selection needs a new row. The
 * instant used for ages comes from now_, which is why a fixed clock can be passed in.
 */
#include "app/Features/AlertGroup/AlertGroupRow.hpp"

#include <QAction>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QVBoxLayout>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSSeverityMark.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/RelativeAgeText.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSRowStyle.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/EventDetail/DetailWidgets.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "platform/core/Clock.hpp"

namespace quorrin {

// ---- AlertActionsMenu

AlertActionsMenu::AlertActionsMenu(AppState& state, const AlertGroup& group, QWidget* parent)
    : QToolButton(parent), state_(state), group_(group), menu_(new QMenu(this)) {
    setIcon(dsSymbolIcon(QStringLiteral("ellipsis.circle"), DSIcon::regular(), DSColors::textTertiary()));
    setAutoRaise(true);
    // The menu opens as soon as the button is pressed; the style sheet below removes the small
    // arrow Qt would draw beside the icon.
    setPopupMode(QToolButton::InstantPopup);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    setMinimumSize(24, 24);
    setAccessibleName(localizedText("Actions sur l'alerte"));
    for (const auto& action : AlertGroupLogic::statusActions(group_.latest().status)) {
        QAction* item = menu_->addAction(localizedText(action.label));
        // The identifiers are those of the group when the item was made.
        connect(item, &QAction::triggered, this, [this, action] { AlertGroupLogic::run(state_, group_, action); });
    }
    setMenu(menu_);
}

std::vector<QAction*> AlertActionsMenu::items() const {
    // The list is held in a local because actions() returns it by value: begin and end taken from
    // two separate calls would belong to different lists.
    const auto actions = menu_->actions();
    return {actions.begin(), actions.end()};
}

// ---- AlertGroupRow

AlertGroupRow::AlertGroupRow(AppState& state, const AlertGroup& group, bool isSelected, QWidget* parent,
                             std::function<double()> now)
    : QWidget(parent), state_(state), group_(group), isSelected_(isSelected), now_(now ? std::move(now) : Clock::live().wallNow) {
    const SecurityAlert& latest = group_.latest();
    const DSColor& tone = color(latest.severity);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(12);

    // App chip with its severity mark.
    auto* tile = new SymbolTile(28, 6, qText(latest.appIcon), dsWeighted(DSIcon::small(), QFont::Medium),
                                DSRowStyle::primary(tone, isSelected_), 0.15);
    tile->setFixedSize(28, 28);
    // The chip is whatever severityMark returns for the tile, and that widget, not the tile, goes
    // into the layout.
    chip_ = severityMark(tile, latest.severity);
    row->addWidget(chip_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* first = new QHBoxLayout;
    // Exactly one of target_ and title_ is created and the other stays null, so users of the two
    // accessors must check for null.
    if (latest.target) {
        target_ = new DetailElidedLabel(qText(*latest.target), dsWeighted(DSTypography::mono(), QFont::Medium),
                                        DSColors::textPrimary(), Qt::ElideLeft, this);
        first->addWidget(target_, 1);
    } else {
        title_ = new DSLabel(qText(AlertGroupLogic::firstLine(latest)), DSTypography::bodyEmphasized(),
                             DSColors::textPrimary(), this);
        title_->setTextFormat(Qt::PlainText);
        // With the Ignored policy the layout disregards the text's natural width, so a long title
        // cannot push the age and the menu out of the row; the stretch of 1 then gives it the
        // width that is left.
        title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        first->addWidget(title_, 1);
    }
    // Uses the member, since the now parameter may have been moved from in the initialiser list.
    age_ = new RelativeAgeText(latest.timestamp, this, now_);
    age_->setFont(DSTypography::caption());
    // Works on a copy of the palette and sets it back, so only the text colour changes.
    QPalette agePalette = age_->palette();
    agePalette.setColor(QPalette::WindowText, DSRowStyle::secondary(DSColors::textTertiary(), isSelected_).resolved());
    age_->setPalette(agePalette);
    first->addWidget(age_, 0, Qt::AlignVCenter);
    menu_ = new AlertActionsMenu(state_, group_, this);
    first->addWidget(menu_, 0, Qt::AlignVCenter);
    texts->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    second_ = new DSLabel(qText(AlertGroupLogic::secondLine(latest)), DSTypography::caption(),
                          DSRowStyle::secondary(DSColors::textSecondary(), isSelected_), this);
    second_->setTextFormat(Qt::PlainText);
    // With a target this line holds the title and stays on one line; without one it holds the
    // alert's body, which may wrap onto a second line.
    if (latest.target) {
        second_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    } else {
        second_->setWordWrap(true);
        second_->setMaximumLines(2);
    }
    second->addWidget(second_, 1);
    second->addSpacing(4);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(4);
    // For a single alert that is still new, neither badge is made: both pointers stay null and the
    // badge layout stays empty.
    if (auto count = AlertGroupLogic::countBadge(group_)) {
        countBadge_ = new DSStatusBadge(DSStatusKind::neutral, qText(*count), std::nullopt, isSelected_, this);
        badges->addWidget(countBadge_, 0, Qt::AlignVCenter);
    }
    if (isClosed()) {
        statusBadge_ = new DSStatusBadge(DSStatusKind::neutral, qText(rawValue(latest.status)), std::nullopt,
                                         isSelected_, this);
        badges->addWidget(statusBadge_, 0, Qt::AlignVCenter);
    }
    second->addLayout(badges);
    texts->addLayout(second);
    row->addLayout(texts, 1);

    // The effect fades the row together with its children, and the widget takes ownership of it.
    // An open row gets no effect at all.
    if (isClosed()) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(kClosedOpacity);
        setGraphicsEffect(effect);
    }

    // Parented to the row and also kept in their own vector, so accessibilityActions() returns
    // just these, in the offered order.
    for (const auto& action : AlertGroupLogic::statusActions(latest.status)) {
        auto* item = new QAction(localizedText(action.label), this);
        connect(item, &QAction::triggered, this, [this, action] { AlertGroupLogic::run(state_, group_, action); });
        addAction(item);
        accessibilityActions_.push_back(item);
    }
    // The sentence passed here carries the age at construction; calling spokenLabel() later gives
    // the age at that moment.
    accessibilityRow(this, spokenLabel());
}

double AlertGroupRow::drawnOpacity() const {
    // The cast yields null both when there is no effect and when it is of another type; either way
    // the row counts as fully opaque.
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) return effect->opacity();
    return 1.0;
}

QString AlertGroupRow::spokenLabel() const {
    // QLocale().name() gives the default locale as language and territory, such as fr_FR.
    return qText(AlertGroupLogic::spokenLabel(group_, now_(), QLocale().name().toStdString()));
}

}  // namespace quorrin
