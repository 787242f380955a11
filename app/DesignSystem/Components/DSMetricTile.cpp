/*
 * Lays out a badge beside a column of skeleton, figure, title and optional note, and keeps them in
 * step as the value or the loading state changes. The kind asked for is stored apart from the kind
 * drawn: shownKind derives the second from the first and the value, and the badge, the card's
 * gradient and its border take their colours from it. setValue and setLoading both end in
 * refreshAccessibility, so that what is spoken matches what is shown. Colours are resolved at
 * paint time, so a change of appearance needs only a repaint.
 */
#include "app/DesignSystem/Components/DSMetricTile.hpp"

#include <map>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSSkeleton.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/DesignSystem/Spoken.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

QString lookedUp(const QString& key) { return QString::fromStdString(Localized::string(key.toStdString())); }

// A title in the plural reads wrong under a count of one ("1 Critiques"): its singular.
QString titleFor(const QString& key, const QString& value) {
    // Both sides are lookup keys, not finished text: the singular still goes through lookedUp. A
    // title missing here keeps its one form under every count.
    static const std::map<QString, QString> singular = {
        {QStringLiteral("Actives"), QStringLiteral("Active")},
        {QStringLiteral("Alertes"), QStringLiteral("Alerte")},
        {QStringLiteral("Avertissements"), QStringLiteral("Avertissement")},
        {QStringLiteral("Critiques"), QStringLiteral("Critique")},
        {QStringLiteral("Règles totales"), QStringLiteral("Règle au total")},
        {QStringLiteral("Zones suivies"), QStringLiteral("Zone suivie")},
        {QStringLiteral("Zones déclarées"), QStringLiteral("Zone déclarée")},
    };
    // The match is exact: "Alertes" becomes "Alerte" under "1", but stays plural under "2" or "1
    // %".
    if (value == QStringLiteral("1"))
        if (auto found = singular.find(key); found != singular.end()) return lookedUp(found->second);
    return lookedUp(key);
}

// The round badge: the symbol at 21 points, medium, on a disc of the tone at 14 %.
class TileBadge : public QWidget {
public:
    void setKind(DSStatusKind kind) {
        if (kind_ == kind) return;
        kind_ = kind;
        update();
    }
    TileBadge(QString icon, DSStatusKind kind, QWidget* parent) : QWidget(parent), icon_(std::move(icon)), kind_(kind) {
        setFixedSize(DSMetricTile::kBadgeSize, DSMetricTile::kBadgeSize);
        // The tile speaks for itself as one row, so the badge is kept out of accessibility.
        accessibilityHidden(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        DSSymbol::paintOnDisc(p, QRectF(rect()), icon_, dsSystemFont(21, QFont::Medium),
                              DSMetricTile::tone(kind_).resolve(this), DSMetricTile::tone(kind_).tinted(0.14).resolve(this));
    }

private:
    QString icon_;
    DSStatusKind kind_;
};

}  // namespace

// Only the critical and warning kinds are calmed, and only when the trimmed text is exactly "0":
// critical with " 0 " gives neutral, while critical with "0 %" stays critical.
DSStatusKind DSMetricTile::shownKind(DSStatusKind kind, const QString& value) {
    const bool alarming = kind == DSStatusKind::critical || kind == DSStatusKind::warning;
    return alarming && value.trimmed() == QStringLiteral("0") ? DSStatusKind::neutral : kind;
}

const DSColor& DSMetricTile::tone(DSStatusKind kind) {
    return kind == DSStatusKind::neutral ? DSColors::accentContent() : color(kind);
}

const DSColor& DSMetricTile::toneBackground(DSStatusKind kind) {
    return kind == DSStatusKind::neutral ? DSColors::accentSoft() : background(kind);
}

// titleKey_ keeps the key rather than the looked-up title, because setValue has to choose between
// singular and plural again.
DSMetricTile::DSMetricTile(const QString& title, const QString& value, const QString& icon, DSStatusKind kind,
                           std::optional<QString> note, bool isLoading, QWidget* parent)
    : QWidget(parent), kind_(shownKind(kind, value)), askedKind_(kind), isLoading_(isLoading), titleKey_(title) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 18, 14, 18);
    row->setSpacing(10);
    badge_ = new TileBadge(icon, kind_, this);
    row->addWidget(badge_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    skeletonBox_ = new QWidget(this);
    auto* skeletonLayout = new QVBoxLayout(skeletonBox_);
    // The bar is 30 high and these margins add 2 above and 2 below, so the box asks for 34 in the
    // column.
    skeletonLayout->setContentsMargins(0, 2, 0, 2);
    skeleton_ = new DSSkeletonBar(48, 30, 6, skeletonBox_);
    skeletonLayout->addWidget(skeleton_, 0, Qt::AlignLeft);
    accessibilityHidden(skeletonBox_);
    column->addWidget(skeletonBox_);

    value_ = new DSLabel(value, DSTypography::metric(), DSColors::textPrimary(), this);
    value_->setMinimumScaleFactor(kMinimumValueScale);
    // With Ignored, the layout disregards the width the figure asks for, so a long value cannot
    // widen the tile.
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(value_);

    title_ = new DSLabel(titleFor(title, value), DSTypography::captionEmphasized(), DSColors::textPrimary(), this);
    column->addWidget(title_);
    // Without a note, note_ stays null, and so does what noteLabel returns.
    if (note) {
        note_ = new DSLabel(lookedUp(*note), DSTypography::caption(), DSColors::textSecondary(), this);
        column->addWidget(note_);
    }
    row->addLayout(column, 1);
    row->setAlignment(column, Qt::AlignVCenter);
    row->addStretch(0);

    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Exactly one of the two is shown; the layout gives no room to the hidden one.
    skeletonBox_->setVisible(isLoading_);
    value_->setVisible(!isLoading_);
    refreshAccessibility();
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DSMetricTile::setLoading(bool loading) {
    if (isLoading_ == loading) return;
    isLoading_ = loading;
    skeletonBox_->setVisible(loading);
    value_->setVisible(!loading);
    refreshAccessibility();
}

void DSMetricTile::setValue(const QString& value) {
    value_->setText(value);
    title_->setText(titleFor(titleKey_, value));
    // Starts from askedKind_, not kind_: a critical tile going from 3 to 0 to 2 is drawn critical,
    // neutral, then critical again. Starting from kind_ would leave it neutral after the first
    // zero.
    if (const DSStatusKind kind = shownKind(askedKind_, value); kind != kind_) {
        kind_ = kind;
        // badge_ is a plain QWidget in the header because TileBadge is local here; the cast holds
        // since only the constructor sets it.
        static_cast<TileBadge*>(badge_)->setKind(kind);
        update();
    }
    refreshAccessibility();
}

void DSMetricTile::refreshAccessibility() {
    std::vector<std::optional<std::string>> pieces;
    // While loading, the figure is left out of the spoken row and the loading text becomes its
    // value; afterwards an empty value replaces that text.
    if (!isLoading_) pieces.emplace_back(value_->text().toStdString());
    pieces.emplace_back(title_->text().toStdString());
    if (note_) pieces.emplace_back(note_->text().toStdString());
    accessibilityRow(this, QString::fromStdString(Spoken::join(pieces)));
    setAccessibilityValue(this, isLoading_ ? lookedUp(QStringLiteral("Chargement…")) : QString());
}

void DSMetricTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The shadowed face goes first, so that the gradient face painted below lies over it.
    paintDSShadowedFace(p, QRectF(rect()), kCornerRadius);
    const QRectF face = dsFaceRect(QRectF(rect()));
    const DSGradient gradient{{DSColors::surface(), toneBackground(kind_)}, QPointF(0, 0), QPointF(1, 1)};
    paintDSRoundedFace(p, face, kCornerRadius, gradient.resolve(face, this), tone(kind_).tinted(0.25).resolve(this));
}

}  // namespace quorrin
