/*
 * Builds one inventory list entry from a tile, a text column and a risk badge, and gives the whole
 * row one spoken sentence. The constructor lays everything out once from the row's own copy of the
 * app, taking the detail lines and the spoken label from InventoryLogic. Afterwards setSelected
 * changes the row by having placeBadge swap the badge. placeBadge reads isSelected_, so that field
 * must hold the new value before the call.
 */
#include "app/Features/Inventory/AIAppRow.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSRowStyle.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Inventory/InventoryLogic.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

AIAppRow::AIAppRow(const AIApp& app, bool isSelected, QWidget* parent, bool incompleteReading)
    : QWidget(parent), app_(app), isSelected_(isSelected) {
    const DSColor risk = color(statusKind(app_.riskLevel));
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 4, 0, 4);
    row_->setSpacing(12);

    tile_ = new SymbolTile(36, 6, qText(app_.iconSymbol), dsWeighted(DSIcon::large(), QFont::Medium),
                           DSRowStyle::primary(risk, isSelected_), 0.15, this);
    row_->addWidget(tile_, 0, Qt::AlignVCenter);

    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto* nameLine = new QWidget(texts);
    auto* nameRow = new QHBoxLayout(nameLine);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(6);
    name_ = new DSLabel(qText(Localized::known(app_.name)), DSTypography::bodyEmphasized(), DSColors::textPrimary(),
                        nameLine);
    nameRow->addWidget(name_, 0, Qt::AlignVCenter);
    // The marks after the name are created when they apply; otherwise their pointers stay null, so
    // callers of the accessors must test them.
    if (app_.isRunning) {
        dot_ = new DSDot(DSStatusKind::success, true, localizedText("En cours d'exécution"), nameLine);
        dot_->setContentsMargins(1, 1, 1, 1);
        nameRow->addWidget(dot_, 0, Qt::AlignVCenter);
    }
    if (app_.isHidden) {
        hidden_ = new DSSymbolView(QStringLiteral("eye.trianglebadge.exclamationmark.fill"), DSIcon::badge(),
                                   DSColors::warning(), nameLine);
        hidden_->setToolTip(localizedText("Intégration IA cachée"));
        nameRow->addWidget(hidden_, 0, Qt::AlignVCenter);
    }
    if (incompleteReading) {
        incomplete_ = new DSSymbolView(QStringLiteral("exclamationmark.magnifyingglass"), DSIcon::badge(),
                                       DSColors::warning(), nameLine);
        incomplete_->setToolTip(localizedText("Lecture incomplète"));
        nameRow->addWidget(incomplete_, 0, Qt::AlignVCenter);
    }
    // The stretch takes the spare width, keeping the name and its marks together at the left.
    nameRow->addStretch(1);
    column->addWidget(nameLine);
    for (const auto& text : InventoryLogic::rowDetailLines(app_)) {
        const QString line = qText(text);
        auto* label = new DSLabel(line, DSTypography::caption(),
                                  DSRowStyle::secondary(DSColors::textSecondary(), isSelected_), texts);
        label->setWordWrap(false);
        // A line longer than the narrowest list gives way at its end, whole on hover.
        label->setElideMode(Qt::ElideRight);
        // Ignored drops the label's width hint from the layout, so a long line cannot widen the
        // row and is elided instead.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label->setToolTip(line);
        column->addWidget(label);
        // The first detail line is kept here whatever it says; for an extension it names a
        // browser, not a vendor.
        if (!vendor_) vendor_ = label;
        detailLines_.push_back(label);
    }
    row_->addWidget(texts, 1, Qt::AlignVCenter);
    placeBadge();
    QString spoken = qText(InventoryLogic::rowSpokenLabel(app_));
    // The incomplete-reading mark is known to the row but not to rowSpokenLabel, so its words are
    // added here.
    if (incompleteReading) spoken += QStringLiteral(", ") + localizedText("Lecture incomplète");
    accessibilityRow(this, spoken);
}

void AIAppRow::setSelected(bool selected) {
    // An unchanged selection returns early, which avoids rebuilding the badge for nothing.
    if (selected == isSelected_) return;
    isSelected_ = selected;
    placeBadge();
}

// Serves both the first placement, when badge_ is still null, and each later swap. The old badge
// is destroyed at once, so a pointer taken from riskBadge() must not be kept across a selection
// change.
void AIAppRow::placeBadge() {
    auto* badge = new DSStatusBadge(statusKind(app_.riskLevel), qText(rawValue(app_.riskLevel)), std::nullopt,
                                    isSelected_, this);
    if (badge_) {
        // replaceWidget puts the new badge in the same slot and hands back the old layout item,
        // which the caller must delete. The old widget itself is left alive, hence the second
        // delete.
        delete row_->replaceWidget(badge_, badge);
        delete badge_;
    } else {
        row_->addWidget(badge, 0, Qt::AlignVCenter);
    }
    badge_ = badge;
}

}  // namespace quorrin
