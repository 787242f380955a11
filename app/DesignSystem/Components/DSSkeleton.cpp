/*
 * Draws pulsing placeholder bars and discs, and a row composed of them. Each shape owns a redraw
 * timer that only asks for repaints; the opacity is computed from the shared clock while painting,
 * so shapes painted at the same moment have the same strength and pulse together.
 */
#include "app/DesignSystem/Components/DSSkeleton.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

#include "app/DesignSystem/Components/DSRedrawTimer.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

double SkeletonPulse::opacity(double t) {
    const double f = std::fmod(t, 1.6) / 1.6;
    const double s = std::sin(2.0 * f * std::numbers::pi);
    return ((s + 1.0) * 0.5) * 0.4 + 0.4;
}

double SkeletonPulse::currentOpacity() {
    const DSEnvironment& environment = DSEnvironment::shared();
    // Under Reduce Motion the opacity is constant, and the timer's condition below stops the
    // redraws too.
    if (environment.reduceMotion()) return kStillOpacity;
    return opacity(secondsSinceReferenceDate(environment.now()));
}

DSSkeletonShape::DSSkeletonShape(QWidget* parent) : QWidget(parent) {
    accessibilityHidden(this);
    redraw_ = new DSRedrawTimer(this, SkeletonPulse::kFrameIntervalMs,
                                [] { return !DSEnvironment::shared().reduceMotion(); });
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

bool DSSkeletonShape::isAnimating() const { return redraw_->isActive(); }

void DSSkeletonShape::paintShape(double cornerRadius, bool circle) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(SkeletonPulse::currentOpacity());
    QPainterPath shape;
    if (circle) {
        // The disc takes the shorter side and is centred: in 40 by 32 it is 32 across and starts
        // at x = 4.
        const double side = std::min(width(), height());
        shape.addEllipse(QRectF((width() - side) / 2, (height() - side) / 2, side, side));
    } else {
        shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    }
    p.fillPath(shape, DSColors::surfaceMuted().resolve(this));
}

DSSkeletonBar::DSSkeletonBar(std::optional<int> width, int height, double cornerRadius, QWidget* parent)
    : DSSkeletonShape(parent), width_(width), height_(height), cornerRadius_(cornerRadius) {
    // Without a width the bar stretches with its layout, and its size hint asks for a width of 0.
    setSizePolicy(width ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (width) setFixedWidth(*width);
    setFixedHeight(height);
}

QSize DSSkeletonBar::sizeHint() const { return {width_.value_or(0), height_}; }

void DSSkeletonBar::paintEvent(QPaintEvent*) { paintShape(cornerRadius_, false); }

DSSkeletonCircle::DSSkeletonCircle(int diameter, QWidget* parent) : DSSkeletonShape(parent), diameter_(diameter) {
    setFixedSize(diameter, diameter);
}

void DSSkeletonCircle::paintEvent(QPaintEvent*) { paintShape(0, true); }

DSSkeletonRow::DSSkeletonRow(QWidget* parent) : QWidget(parent) {
    accessibilityHidden(this);
    accessibilityRow(this, QString());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    disc_ = new DSSkeletonCircle(32, this);
    row->addWidget(disc_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout();
    column->setSpacing(6);
    top_ = new DSSkeletonBar(160, 12, 4, this);
    bottom_ = new DSSkeletonBar(220, 10, 4, this);
    column->addWidget(top_);
    column->addWidget(bottom_);
    row->addLayout(column);
    row->setAlignment(column, Qt::AlignVCenter);
    // The stretch takes the spare width, which pushes the pill to the far edge.
    row->addStretch(1);
    pill_ = new DSSkeletonBar(56, 18, 9, this);
    row->addWidget(pill_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace quorrin
