/*
 * Wraps a widget and, for critical and warning, lays a stamp over its lower right corner. The size
 * hints add kOffset to the content's own, and resizeEvent takes it off again, which leaves the
 * strip where the stamp overhangs. The stamp is a child widget, found again by its object name at
 * each resize.
 */
#include "app/DesignSystem/Components/DSSeverityMark.hpp"

#include <QPainter>

#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// The stamp: the kind's symbol on a small disc of the surface colour, above the content.
class SeverityStamp : public QWidget {
public:
    SeverityStamp(DSStatusKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
        // Clicks on the stamp reach the content under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        accessibilityHidden(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        DSSymbol::paintOnDisc(p, QRectF(rect()), glyphName(kind_), dsWeighted(DSIcon::badge(), QFont::Bold),
                              color(kind_).resolve(this), DSColors::surface().resolve(this));
    }

private:
    DSStatusKind kind_;
};

}  // namespace

DSSeverityMarked::DSSeverityMarked(QWidget* content, DSStatusKind kind, QWidget* parent)
    : QWidget(parent), content_(content), kind_(kind) {
    if (content_) content_->setParent(this);
    if (hasStamp()) {
        auto* stamp = new SeverityStamp(kind, this);
        stamp->setObjectName("severityStamp");
        stamp->setProperty("dsOverlay", true);  // stamped over the marked content
        stamp->raise();
    }
    const std::string label = Localized::format("Gravité : %@", {accessibilityName(kind).toStdString()});
    // Set for every kind, so a mark without a stamp is still announced.
    accessibilityRow(this, QString::fromStdString(label));
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

bool DSSeverityMarked::hasStamp() const { return kind_ == DSStatusKind::critical || kind_ == DSStatusKind::warning; }

QSize DSSeverityMarked::sizeHint() const {
    return (content_ ? content_->sizeHint().expandedTo(content_->minimumSize()) : QSize(0, 0)) + QSize(kOffset, kOffset);
}

QSize DSSeverityMarked::minimumSizeHint() const {
    // A widget may give an invalid hint of -1 by -1; it is raised to zero before the offset is
    // added.
    return (content_ ? content_->minimumSizeHint().expandedTo(QSize(0, 0)) : QSize(0, 0)) + QSize(kOffset, kOffset);
}

void DSSeverityMarked::resizeEvent(QResizeEvent*) {
    if (content_) content_->setGeometry(0, 0, width() - kOffset, height() - kOffset);
    // Direct children only: a mark nested in the content keeps its own stamp.
    if (auto* stamp = findChild<QWidget*>("severityStamp", Qt::FindDirectChildrenOnly)) {
        stamp->setGeometry(stampRect());
        stamp->raise();
    }
}

QRect DSSeverityMarked::stampRect() const {
    if (!hasStamp()) return {};
    // Content of 32 by 32 makes a mark of 36, with the stamp from 24 to 36.
    return {width() - kBadgeDiameter, height() - kBadgeDiameter, kBadgeDiameter, kBadgeDiameter};
}

DSSeverityMarked* severityMark(QWidget* content, DSStatusKind kind) {
    // Read before the constructor makes the mark itself the content's parent.
    QWidget* parent = content ? content->parentWidget() : nullptr;
    return new DSSeverityMarked(content, kind, parent);
}

}  // namespace quorrin
