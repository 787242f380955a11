#pragma once
// Symbol images by name. The app names its symbols with the system's symbol names
// ("exclamationmark.triangle.fill", "doc.text"…); one table gives each name its icon in the
// Material Icons font (Debian package fonts-material-design-icons-iconfont), drawn as a glyph
// sized by an icon font token (DSIcon) like a text of that font. A name missing from the table,
// or an icon font that is not installed, draws a rounded square.
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace quorrin {

struct DSSymbolIcon {
    const char* name;      // the app's symbol name
    const char* icon;      // the icon's name in the icon font
    char16_t codepoint;    // its character in the icon font
};

struct DSSymbol {
    DSSymbol() = delete;
    // The box a symbol takes at `font`'s size.
    static QSize size(const QFont& font);
    // Draws `name` centred in `box`; `font` gives the size.
    static void paint(QPainter& painter, const QRectF& box, const QString& name, const QFont& font, const QColor& color);
    // Draws `name` at its natural size (size(font)) centred in `area`.
    static void paintCentered(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                              const QColor& color);
    // A disc of `disc` filling `area`, with `name` centred on it.
    static void paintOnDisc(QPainter& painter, const QRectF& area, const QString& name, const QFont& font,
                            const QColor& color, const QColor& disc);
    // Whether `name` has an icon in the table (else the rounded square).
    static bool isKnown(const QString& name);
    static std::optional<DSSymbolIcon> icon(const QString& name);
    // The whole table, sorted by name.
    static std::span<const DSSymbolIcon> table();
    // The names drawn so far that have no icon (the screen check's record; main thread).
    static QStringList unknownNamesDrawn();

    // The installed icon font file, and its family once loaded (empty when it is missing).
    static const char* iconFontPath();
    static const QString& iconFontFamily();
};

}  // namespace quorrin
