/*
 * Draws one zone as a list row: the constructor lays out tile, texts and badge from its own copy
 * of the zone, and afterwards only the selection can change. The path widget shortens its text at
 * each paint, so a resize needs no new string. A badge is given its selected state when it is
 * made, so setSelected has placeBadge put a new one in the old one's place. Changed zone data
 * needs another row.
 */
#include "app/Features/SensitiveZones/SensitiveZoneRow.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSListSelection.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/SensitiveZones/SensitiveZonesLogic.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

// ---- MiddleElidedText

MiddleElidedText::MiddleElidedText(const QString& text, const QFont& font, DSColor color, QWidget* parent)
    : QWidget(parent), text_(text), color_(std::move(color)) {
    setFont(font);
    // Ignored lets the layout give this widget any width whatever its hint, so a long path is
    // shortened instead of widening the row.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Assistive tools get the full text even while the drawn one is shortened.
    setAccessibleName(text);
}

QString MiddleElidedText::shownText() const {
    return QFontMetrics(font()).elidedText(text_, Qt::ElideMiddle, width());
}

QSize MiddleElidedText::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text_), metrics.height()};
}

QSize MiddleElidedText::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void MiddleElidedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(color_.resolve(this));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

// ---- SensitiveZoneRow

SensitiveZoneRow::SensitiveZoneRow(const SensitiveZone& zone, bool isSelected, bool withoutRule, QWidget* parent)
    : QWidget(parent), zone_(zone), isSelected_(isSelected), withoutRule_(withoutRule) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 3, 0, 3);
    row->setSpacing(12);
    tile_ = new SymbolTile(32, 6, QString::fromUtf8(icon(zone_.category).data()),
                           dsWeighted(DSIcon::regular(), QFont::Medium), color(monitoringKind(zone_.monitoring)), 0.15,
                           this);
    row->addWidget(tile_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    label_ = new DSLabel(QString::fromStdString(Localized::known(zone_.label)), DSTypography::bodyEmphasized(),
                         DSColors::textPrimary(), this);
    texts->addWidget(label_);
    path_ = new MiddleElidedText(QString::fromStdString(zone_.path), DSTypography::mono(), DSColors::textSecondary(),
                                 this);
    texts->addWidget(path_);
    row->addLayout(texts, 1);
    placeBadge();

    accessibilityRow(this, QString::fromStdString(zoneRowSpokenLabel(zone_, withoutRule_)));
    dsSelectableRow(this, isSelected_);
}

// The constructor calls this after adding the tile and the texts, while badge_ is still null, so
// the first badge lands at the right end; later calls swap in place.
void SensitiveZoneRow::placeBadge() {
    auto* row = static_cast<QHBoxLayout*>(layout());
    auto* badge = new DSStatusBadge(monitoringKind(zone_.monitoring),
                                    QString::fromStdString(monitoringBadgeText(zone_.monitoring, withoutRule_)),
                                    QString::fromStdString(monitoringIcon(zone_.monitoring)), isSelected_, this);
    if (badge_) {
        // replaceWidget returns the layout item that held the old badge, and the caller must
        // delete it. The badge itself survives that, so it is hidden, detached and deleted once
        // control is back in the event loop.
        delete row->replaceWidget(badge_, badge);
        badge_->hide();
        badge_->setParent(nullptr);
        badge_->deleteLater();
    } else {
        row->addWidget(badge, 0, Qt::AlignVCenter);
    }
    badge_ = badge;
}

void SensitiveZoneRow::setSelected(bool selected) {
    // The screen calls this on each built row at every selection, so rows whose state stays the
    // same keep their badge.
    if (selected == isSelected_) return;
    isSelected_ = selected;
    placeBadge();
    dsSelectableRow(this, isSelected_);
}

}  // namespace quorrin
