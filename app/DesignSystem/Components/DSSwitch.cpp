/*
 * Replaces the check box's painting with one drawn from its checked, enabled and focus states and
 * its text, while QCheckBox keeps the state and sends the signals. sizeHint() and paintEvent()
 * must agree on the track width and on the gap of 8 before the text.
 */
#include "app/DesignSystem/Components/DSSwitch.hpp"

#include <QPainter>

#include <algorithm>

#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

DSSwitch::DSSwitch(QWidget* parent) : QCheckBox(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize DSSwitch::sizeHint() const {
    const int textWidth = text().isEmpty() ? 0 : 8 + fontMetrics().horizontalAdvance(text());
    return {kTrackWidth + textWidth, std::max(kTrackHeight, fontMetrics().height())};
}

void DSSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the edges on pixel centres: in a widget 20 high the track runs
    // from 0.5 to 33.5 across and from 0.5 to 19.5 down.
    const QRectF track(0.5, (height() - kTrackHeight) / 2.0 + 0.5, kTrackWidth - 1, kTrackHeight - 1);
    const bool on = isChecked();
    QColor fill = on ? DSColors::accent().resolve(this) : DSColors::borderStrong().resolve(this);
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.45f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    // Two units of track stay visible around the knob. The track is 19 high, so the knob is 15
    // wide, at x = 2.5 when off and 33.5 - 2 - 15 = 16.5 when on.
    const double x = on ? track.right() - 2 - knob : track.left() + 2;
    QColor knobColor(Qt::white);
    if (!isEnabled()) knobColor.setAlphaF(0.8f);
    p.setBrush(knobColor);
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus()) {
        p.setPen(QPen(DSColors::accent().resolve(this), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), track.height() / 2 + 1.5, track.height() / 2 + 1.5);
    }
    if (!text().isEmpty()) {
        p.setPen(DSColors::textPrimary().resolve(this));
        p.setFont(font());
        p.drawText(QRect(kTrackWidth + 8, 0, width() - kTrackWidth - 8, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }
}

}  // namespace quorrin
