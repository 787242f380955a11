#include "app/DesignSystem/DSSymbol.hpp"

#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorrin {

namespace {

// Names drawn as a character of the system face.
const QHash<QString, QString>& textGlyphs() {
    static const QHash<QString, QString> glyphs{
        {"doc.text", QStringLiteral("\u2261")},
        {"square.and.pencil", QStringLiteral("\u270E")},
        {"play.rectangle", QStringLiteral("\u25B6")},
        {"play.fill", QStringLiteral("\u25B6")},
        {"arrow.up.right.circle", QStringLiteral("\u2197")},
        {"arrow.up.right", QStringLiteral("\u2197")},
        {"lock.shield", QStringLiteral("\u26E8")},
        {"lock.fill", QStringLiteral("\u26BF")},
        {"antenna.radiowaves.left.and.right", QStringLiteral("\u2A00")},
        {"exclamationmark.bubble", QStringLiteral("\u203C")},
        {"gearshape", QStringLiteral("\u2699")},
        {"gearshape.fill", QStringLiteral("\u2699")},
        {"magnifyingglass", QStringLiteral("\u2315")},
        {"arrow.clockwise", QStringLiteral("\u21BB")},
        {"xmark", QStringLiteral("\u2715")},
        {"chevron.right", QStringLiteral("\u203A")},
        {"chevron.left", QStringLiteral("\u2039")},
        {"chevron.down", QStringLiteral("\u2304")},
        {"bell", QStringLiteral("\u237E")},
        {"bell.fill", QStringLiteral("\u237E")},
        {"shield", QStringLiteral("\u26E8")},
        {"shield.fill", QStringLiteral("\u26E8")},
        {"eye", QStringLiteral("\u25C9")},
        {"folder", QStringLiteral("\u25A4")},
        {"folder.fill", QStringLiteral("\u25A4")},
        {"cpu", QStringLiteral("\u25A6")},
        {"sparkles", QStringLiteral("\u2728")},
        {"trash", QStringLiteral("\u2421")},
        {"clock", QStringLiteral("\u25F7")},
        {"list.bullet", QStringLiteral("\u2630")},
        {"line.3.horizontal.decrease.circle", QStringLiteral("\u2630")},
        {"hand.raised.fill", QStringLiteral("\u270B")},
        {"nosign", QStringLiteral("\u2298")},
    };
    return glyphs;
}

enum class Shape { none, octagon, triangle, circle, checkCircle, infoCircle, xCircle, check, questionCircle };

Shape shapeOf(const QString& name) {
    if (name == "exclamationmark.octagon.fill" || name == "exclamationmark.octagon") return Shape::octagon;
    if (name == "exclamationmark.triangle.fill" || name == "exclamationmark.triangle") return Shape::triangle;
    if (name == "circle.fill" || name == "circle") return Shape::circle;
    if (name == "checkmark.circle.fill" || name == "checkmark.circle" || name == "checkmark.shield.fill")
        return Shape::checkCircle;
    if (name == "info.circle.fill" || name == "info.circle") return Shape::infoCircle;
    if (name == "xmark.circle.fill" || name == "xmark.circle" || name == "xmark.octagon.fill") return Shape::xCircle;
    if (name == "checkmark") return Shape::check;
    if (name == "questionmark.circle.fill" || name == "questionmark.circle") return Shape::questionCircle;
    return Shape::none;
}

double strokeFor(const QFont& font, double side) {
    const double base = side * 0.13;
    return font.weight() >= QFont::Bold ? base * 1.4 : font.weight() >= QFont::DemiBold ? base * 1.2 : base;
}

// A mark cut out of a filled shape: drawn in the clear colour over the fill.
void paintMark(QPainter& p, const QRectF& r, QChar mark, double stroke, const QColor& ink) {
    p.save();
    QPen pen(ink, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double cx = r.center().x();
    if (mark == '!') {
        p.drawLine(QPointF(cx, r.top() + r.height() * 0.28), QPointF(cx, r.top() + r.height() * 0.58));
        p.drawPoint(QPointF(cx, r.top() + r.height() * 0.74));
    } else if (mark == 'i') {
        p.drawPoint(QPointF(cx, r.top() + r.height() * 0.28));
        p.drawLine(QPointF(cx, r.top() + r.height() * 0.45), QPointF(cx, r.top() + r.height() * 0.74));
    } else if (mark == 'v') {
        QPolygonF tick;
        tick << QPointF(r.left() + r.width() * 0.28, r.top() + r.height() * 0.52)
             << QPointF(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68)
             << QPointF(r.left() + r.width() * 0.72, r.top() + r.height() * 0.34);
        p.drawPolyline(tick);
    } else if (mark == 'x') {
        const QRectF in = r.adjusted(r.width() * 0.32, r.height() * 0.32, -r.width() * 0.32, -r.height() * 0.32);
        p.drawLine(in.topLeft(), in.bottomRight());
        p.drawLine(in.topRight(), in.bottomLeft());
    } else if (mark == '?') {
        QPainterPath path;
        path.moveTo(r.left() + r.width() * 0.36, r.top() + r.height() * 0.38);
        path.cubicTo(r.left() + r.width() * 0.36, r.top() + r.height() * 0.2, r.left() + r.width() * 0.66,
                     r.top() + r.height() * 0.2, r.left() + r.width() * 0.64, r.top() + r.height() * 0.38);
        path.cubicTo(r.left() + r.width() * 0.62, r.top() + r.height() * 0.5, cx, r.top() + r.height() * 0.48, cx,
                     r.top() + r.height() * 0.6);
        p.drawPath(path);
        p.drawPoint(QPointF(cx, r.top() + r.height() * 0.76));
    }
    p.restore();
}

}  // namespace

QSize DSSymbol::size(const QFont& font) {
    const int px = font.pixelSize() > 0 ? font.pixelSize() : static_cast<int>(std::lround(font.pointSizeF() * 4 / 3));
    const int side = static_cast<int>(std::lround(px * 1.15));
    return {side, side};
}

void DSSymbol::paintCentered(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                             const QColor& color) {
    const QSize natural = size(font);
    const QRectF box(area.center().x() - natural.width() / 2.0, area.center().y() - natural.height() / 2.0,
                     natural.width(), natural.height());
    paint(painter, box, name, font, color);
}

void DSSymbol::paintOnDisc(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                           const QColor& color, const QColor& disc) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(area);
    painter.restore();
    paintCentered(painter, area, name, font, color);
}

bool DSSymbol::isKnown(const QString& name) { return shapeOf(name) != Shape::none || textGlyphs().contains(name); }

void DSSymbol::paint(QPainter& target, const QRectF& box, const QString& name, const QFont& font, const QColor& color) {
    const double side = std::min(box.width(), box.height());
    if (side <= 0) return;
    // Drawn on a transparent layer first, so the marks of filled symbols can be cut out.
    const double scale = std::max(1.0, target.device() ? target.device()->devicePixelRatioF() : 1.0);
    const int px = static_cast<int>(std::ceil(side * scale));
    QImage layer(px, px, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(scale);
    layer.fill(Qt::transparent);
    const QRectF r(0, 0, side, side);
    const double stroke = strokeFor(font, side);
    const bool filled = name.endsWith(".fill");
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = r.adjusted(side * 0.06, side * 0.06, -side * 0.06, -side * 0.06);
    auto body = [&](const QPainterPath& path, QChar mark) {
        if (filled) {
            p.fillPath(path, color);
            p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
            paintMark(p, inner, mark, stroke, Qt::black);
        } else {
            p.setPen(QPen(color, stroke * 0.8));
            p.setBrush(Qt::NoBrush);
            p.drawPath(path);
            paintMark(p, inner, mark, stroke, color);
        }
    };
    switch (shapeOf(name)) {
        case Shape::octagon: {
            QPolygonF octagon;
            for (int i = 0; i < 8; ++i) {
                const double a = std::numbers::pi / 8 + i * std::numbers::pi / 4;
                octagon << QPointF(inner.center().x() + inner.width() / 2 * std::cos(a),
                                   inner.center().y() + inner.height() / 2 * std::sin(a));
            }
            QPainterPath path;
            path.addPolygon(octagon);
            path.closeSubpath();
            body(path, '!');
            break;
        }
        case Shape::triangle: {
            QPainterPath path;
            path.moveTo(inner.center().x(), inner.top());
            path.lineTo(inner.right(), inner.bottom() - inner.height() * 0.06);
            path.lineTo(inner.left(), inner.bottom() - inner.height() * 0.06);
            path.closeSubpath();
            body(path, '!');
            break;
        }
        case Shape::circle: {
            QPainterPath path;
            path.addEllipse(inner);
            if (filled)
                p.fillPath(path, color);
            else
                p.strokePath(path, QPen(color, stroke * 0.8));
            break;
        }
        case Shape::checkCircle:
        case Shape::infoCircle:
        case Shape::xCircle:
        case Shape::questionCircle: {
            QPainterPath path;
            path.addEllipse(inner);
            const Shape s = shapeOf(name);
            body(path, s == Shape::checkCircle ? 'v' : s == Shape::infoCircle ? 'i' : s == Shape::xCircle ? 'x' : '?');
            break;
        }
        case Shape::check:
            paintMark(p, inner, 'v', stroke * 1.3, color);
            break;
        case Shape::none: {
            const auto it = textGlyphs().constFind(name);
            if (it != textGlyphs().constEnd()) {
                QFont f = font;
                f.setPixelSize(std::max(1, static_cast<int>(std::lround(side * 0.9))));
                p.setFont(f);
                p.setPen(color);
                p.drawText(r, Qt::AlignCenter, *it);
            } else {
                p.setPen(QPen(color, stroke * 0.8));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(inner, side * 0.2, side * 0.2);
            }
            break;
        }
    }
    p.end();
    target.drawImage(QPointF(box.center().x() - side / 2, box.center().y() - side / 2), layer);
}

}  // namespace quorrin
