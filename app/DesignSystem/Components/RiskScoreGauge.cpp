/*
 * Paints a score as an arc over a full background ring, with the number and a caption in the
 * middle. The number, the arc's colour and the accessibility value follow score_ and verdict_ at
 * once, while the arc's length follows the value that arc_ presents, and each change of that value
 * repaints the widget.
 */
#include "app/DesignSystem/Components/RiskScoreGauge.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSMotion.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

RiskScoreGauge::RiskScoreGauge(int score, RiskVerdict verdict, double size, QWidget* parent)
    : QWidget(parent), score_(score), verdict_(verdict), size_(size) {
    arc_ = new MotionSafeAnimation(DSAnimation::spring(0.6, 0.7, 0), progress(), this);
    connect(arc_, &MotionSafeAnimation::presentedChanged, this, qOverload<>(&QWidget::update));
    // The pen is centred on the ring's outline, so half its width falls outside on each side.
    // Adding one whole line width and rounding up keeps the stroke within the widget.
    const int side = static_cast<int>(std::ceil(size + kLineWidth));
    setFixedSize(side, side);
    refreshAccessibility();
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

double RiskScoreGauge::presentedProgress() const { return arc_->presented(); }
bool RiskScoreGauge::isAnimating() const { return arc_->isAnimating(); }

void RiskScoreGauge::setScore(int score) {
    // An unchanged score returns early, so the arc is not given its target again.
    if (score == score_) return;
    score_ = score;
    arc_->setValue(progress());
    refreshAccessibility();
    update();
}

void RiskScoreGauge::setVerdict(RiskVerdict verdict) {
    verdict_ = verdict;
    refreshAccessibility();
    update();
}

QSize RiskScoreGauge::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_ + kLineWidth));
    return {side, side};
}

QRectF RiskScoreGauge::ringRect() const {
    return {(width() - size_) / 2.0, (height() - size_) / 2.0, size_, size_};
}

// The number scales with the gauge: a size of 100 gives a font size of 32.
QFont RiskScoreGauge::numberFont() const { return dsSystemFont(size_ * 0.32, QFont::DemiBold); }

QString RiskScoreGauge::numberText() const {
    return QString::fromStdString(Localized::format("%lld", {std::to_string(score_)}));
}

void RiskScoreGauge::refreshAccessibility() {
    accessibilityRow(this, QString::fromStdString(Localized::string("Score de risque")));
    const std::string value = Localized::format(
        "%lld sur 100, %@", {std::to_string(score_), std::string(rawValue(verdict_))});
    setAccessibilityValue(this, QString::fromStdString(value));
}

void RiskScoreGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = ringRect();

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(DSColors::border().tinted(0.4).resolve(this), kLineWidth, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(ring);

    // Drawn fraction: the trim the arc asks for, within the circle's outline.
    const double fraction = std::clamp(presentedProgress(), 0.0, 1.0);
    // At zero the arc is skipped, since its round caps would still leave a dot at the top.
    if (fraction > 0) {
        p.setPen(QPen(color(statusKind(verdict_)).resolve(this), kLineWidth, Qt::SolidLine, Qt::RoundCap));
        const int start = 90 * 16;  // 12 o'clock
        // Qt counts arcs in sixteenths of a degree, counter-clockwise when positive, hence the
        // minus. A fraction of 0.25 gives 0.25 * 5760 = 1440, so span is -1440, a quarter turn
        // that ends at 3 o'clock.
        const int span = -static_cast<int>(std::lround(fraction * 360.0 * 16.0));  // clockwise
        p.drawArc(ring, start, span);
    }

    const QFont number = numberFont();
    const QFont caption = DSTypography::caption();
    const QFontMetrics numberMetrics(number);
    const QFontMetrics captionMetrics(caption);
    // Number, gap of 2 and caption are centred as one block, so the number alone sits above the
    // ring's middle. The two text rectangles below must use these same heights and gap.
    const double total = numberMetrics.height() + 2 + captionMetrics.height();
    const double top = ring.center().y() - total / 2.0;
    p.setFont(number);
    p.setPen(DSColors::textPrimary().resolve(this));
    p.drawText(QRectF(ring.left(), top, ring.width(), numberMetrics.height()), Qt::AlignCenter, numberText());
    p.setFont(caption);
    p.setPen(DSColors::textTertiary().resolve(this));
    p.drawText(QRectF(ring.left(), top + numberMetrics.height() + 2, ring.width(), captionMetrics.height()),
               Qt::AlignCenter, QString::fromStdString(Localized::string("/ 100")));
}

}  // namespace quorrin
