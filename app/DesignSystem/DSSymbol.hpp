#pragma once
// Symbol images by name. The app names its symbols with the system's symbol names
// ("exclamationmark.triangle.fill", "doc.text"…); here each name is drawn either as a simple
// painted shape (the status symbols, circles, checkmarks) or as a text glyph, sized by an
// icon font token (DSIcon) like a text of that font. Unknown names draw a rounded square.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

namespace quorrin {

struct DSSymbol {
    DSSymbol() = delete;
    // The box a symbol takes at `font`'s size.
    static QSize size(const QFont& font);
    // Draws `name` centred in `box`; `font` gives the size and weight (line widths).
    static void paint(QPainter& painter, const QRectF& box, const QString& name, const QFont& font, const QColor& color);
    // Draws `name` at its natural size (size(font)) centred in `area`.
    static void paintCentered(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                              const QColor& color);
    // A disc of `disc` filling `area`, with `name` centred on it.
    static void paintOnDisc(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                            const QColor& color, const QColor& disc);
    // Whether `name` has a drawing of its own (else the rounded square).
    static bool isKnown(const QString& name);
};

}  // namespace quorrin
