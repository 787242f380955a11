/*
 * Paints two decorative pictures with vector shapes instead of loading them from files. The entry
 * point checks the name and size, allocates a transparent buffer in device pixels and hands a
 * painter to one of two drawing functions. Those work in logical units and place their shapes as
 * fractions of the width and height, so one description serves different sizes and scales.
 */
#include "app/Features/Sidebar/SidebarImages.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace quorrin {

namespace {

void paintLogo(QPainter& p, double w, double h) {
    // A shield that fills the frame, then a lens with its light.
    QPainterPath shield;
    shield.moveTo(w * 0.5, h * 0.02);
    // The four curves run clockwise from the top and mirror each other around x = 0.5: the control
    // point at 0.72 here answers the one at 0.28 in the last curve. Moving one side means moving
    // the other, or the shield becomes lopsided.
    shield.cubicTo(w * 0.72, h * 0.1, w * 0.9, h * 0.1, w * 0.96, h * 0.12);
    shield.cubicTo(w * 0.98, h * 0.55, w * 0.8, h * 0.82, w * 0.5, h * 0.98);
    shield.cubicTo(w * 0.2, h * 0.82, w * 0.02, h * 0.55, w * 0.04, h * 0.12);
    shield.cubicTo(w * 0.1, h * 0.1, w * 0.28, h * 0.1, w * 0.5, h * 0.02);
    QLinearGradient fill(0, 0, 0, h);
    fill.setColorAt(0, QColor(0xB8, 0x7D, 0xFF));
    fill.setColorAt(1, QColor(0x61, 0x22, 0xC8));
    // The outline grows with the width but stays at least one unit: at width 24 the 3 % would be
    // 0.72 and becomes 1, at width 100 it is 3.
    p.setPen(QPen(QColor(255, 255, 255, 90), std::max(1.0, w * 0.03)));
    p.setBrush(fill);
    p.drawPath(shield);

    const QPointF centre(w * 0.5, h * 0.46);
    // The lens radii derive from the width alone, so it stays round in a frame that is not square.
    // At width 100 the ring has radius 22, the glow 39.6 and the centre dot 9.24.
    const double r = w * 0.22;
    QRadialGradient glow(centre, r * 1.8);
    glow.setColorAt(0, QColor(255, 240, 200, 230));
    // Same colour with zero alpha, reached exactly at the ellipse's edge, so the glow ends without
    // a visible rim.
    glow.setColorAt(1, QColor(255, 240, 200, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(glow);
    p.drawEllipse(centre, r * 1.8, r * 1.8);
    p.setPen(QPen(Qt::white, std::max(1.0, w * 0.05)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, r * 0.42, r * 0.42);
}

void paintLighthouse(QPainter& p, double w, double h) {
    // Beams from the lamp, the tower, and the rock it stands on.
    const QPointF lamp(w * 0.24, h * 0.3);
    for (int side : {-1, 1}) {
        QPainterPath beam;
        beam.moveTo(lamp);
        // From the lamp at 0.24 of the width the right beam ends at 0.99, while the left one runs
        // to -0.51 and is cut off by the image's edge.
        beam.lineTo(lamp.x() + side * w * 0.75, lamp.y() - h * 0.22);
        beam.lineTo(lamp.x() + side * w * 0.75, lamp.y() + h * 0.12);
        beam.closeSubpath();
        QLinearGradient light(lamp, QPointF(lamp.x() + side * w * 0.75, lamp.y()));
        light.setColorAt(0, QColor(255, 230, 180, 110));
        light.setColorAt(1, QColor(255, 230, 180, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(light);
        p.drawPath(beam);
    }

    QPainterPath tower;
    tower.moveTo(w * 0.2, h * 0.36);
    tower.lineTo(w * 0.28, h * 0.36);
    tower.lineTo(w * 0.31, h * 0.8);
    tower.lineTo(w * 0.17, h * 0.8);
    tower.closeSubpath();
    // No pen is set from here on: the tower, lamp, roof and rock rely on the NoPen left by the
    // beam loop to have no outline.
    p.setBrush(QColor(0x6B, 0x55, 0xA8));
    p.drawPath(tower);
    p.setBrush(QColor(0x8C, 0x76, 0xC8));
    for (double band : {0.5, 0.65}) p.drawRect(QRectF(w * 0.185, h * band, w * 0.115, h * 0.05));
    p.setBrush(QColor(255, 226, 160));
    p.drawRect(QRectF(w * 0.21, h * 0.26, w * 0.06, h * 0.1));
    p.setBrush(QColor(0x4A, 0x3A, 0x80));
    QPainterPath roof;
    roof.moveTo(w * 0.2, h * 0.26);
    roof.lineTo(w * 0.24, h * 0.19);
    roof.lineTo(w * 0.28, h * 0.26);
    roof.closeSubpath();
    p.drawPath(roof);

    // Drawn last so that its top, near 0.79 of the height, covers the tower's foot at 0.8.
    QPainterPath rock;
    rock.moveTo(0, h);
    rock.cubicTo(w * 0.05, h * 0.82, w * 0.12, h * 0.78, w * 0.24, h * 0.79);
    rock.cubicTo(w * 0.38, h * 0.8, w * 0.45, h * 0.88, w * 0.55, h);
    rock.closeSubpath();
    p.setBrush(QColor(0x3B, 0x2B, 0x6B));
    p.drawPath(rock);
}

}  // namespace

QImage SidebarImages::image(std::string_view assetName, QSize size, double scale) {
    const bool logo = assetName == "SidebarLogo";
    if ((!logo && assetName != "SidebarLighthouse") || size.isEmpty()) return {};
    // Each side is rounded to whole device pixels and kept at one or more: 20 at scale 1.25 gives
    // 25, and 1 at scale 0.25 would round to 0.
    QImage image(std::max(1, static_cast<int>(std::lround(size.width() * scale))),
                 std::max(1, static_cast<int>(std::lround(size.height() * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    // Has to be set before the painter is opened, which then maps logical units to device pixels;
    // the drawing functions therefore receive the unscaled size.
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised pixels, which would show around the shapes.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (logo) paintLogo(p, size.width(), size.height());
    else paintLighthouse(p, size.width(), size.height());
    return image;
}

}  // namespace quorrin
