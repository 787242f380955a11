/*
 * Paints a small status circle whose opacity is worked out from the shared environment's clock at
 * each paint, not stored. The redraw timer and currentOpacity both depend on isBreathing, so a dot
 * that does not breathe is drawn fully opaque. A change of appearance also repaints it, resolving
 * the colour afresh.
 */
#include "app/DesignSystem/Components/DSDot.hpp"

#include <QPainter>

#include <cmath>
#include <numbers>

#include "app/DesignSystem/Components/DSRedrawTimer.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"

namespace quorrin {

DSDot::DSDot(DSStatusKind kind, bool pulsing, std::optional<QString> label, QWidget* parent)
    : QWidget(parent), kind_(kind), pulsing_(pulsing) {
    setFixedSize(kDiameter, kDiameter);
    accessibilityRow(this, label ? *label : accessibilityName(kind));
    redraw_ = new DSRedrawTimer(this, kFrameIntervalMs, [this] { return isBreathing(); });
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

bool DSDot::isBreathing() const {
    return pulsing_ && kind_ != DSStatusKind::success && !DSEnvironment::shared().reduceMotion();
}

// The result stays between 0.55 and 1: t = 0 gives 0.775, t = 0.5 gives 1, t = 1.5 gives 0.55, and
// t = 2 starts the cycle again.
double DSDot::breathingOpacity(double t) {
    const double r = std::fmod(t, 2.0);
    const double phase = r / 2.0;
    return 0.55 + 0.45 * (std::sin(2.0 * std::numbers::pi * phase) + 1.0) / 2.0;
}

double DSDot::currentOpacity() const {
    if (!isBreathing()) return 1.0;
    return breathingOpacity(secondsSinceReferenceDate(DSEnvironment::shared().now()));
}

bool DSDot::isAnimating() const { return redraw_->isActive(); }

void DSDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(currentOpacity());
    p.setPen(Qt::NoPen);
    p.setBrush(color(kind_).resolve(this));
    p.drawEllipse(QRectF(0, 0, kDiameter, kDiameter));
}

}  // namespace quorrin
