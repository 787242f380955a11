/*
 * Measures and paints text itself instead of leaving the painting to QLabel, in three ways: rich
 * text through a QTextDocument, wrapped plain text, and one-line text that is shrunk and then
 * elided. The size methods and paintEvent share limitedLines, wrapFlags and the same document
 * set-up, so a change to how text is drawn must be matched in how it is measured. Setters that
 * affect the size call updateGeometry as well as update, while a new colour only needs a repaint.
 */
#include "app/DesignSystem/Components/DSLabel.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quorrin {

DSLabel::DSLabel(const QString& text, const QFont& font, DSColor color, QWidget* parent)
    : QLabel(text, parent), color_(std::move(color)) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DSLabel::setColor(DSColor color) {
    color_ = std::move(color);
    update();
}

void DSLabel::setMinimumScaleFactor(double factor) {
    minimumScale_ = std::clamp(factor, 0.01, 1.0);
    // Shrinking applies to one line only: drawnFont returns the plain font while word wrap is on.
    setWordWrap(false);
    updateGeometry();
    update();
}

void DSLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    updateGeometry();
    update();
}

void DSLabel::setBreaksAnywhere(bool on) {
    breaksAnywhere_ = on;
    updateGeometry();
    update();
}

void DSLabel::setMaximumLines(int lines) {
    maximumLines_ = std::max(0, lines);
    updateGeometry();
    update();
}

// Breaks the text with QTextLayout and stops at the line limit. With a limit of 3, two lines are
// kept as broken, and the third takes everything from its start onwards, elided to the width. A
// limit of 0 never matches, as the count compared starts at 1.
QStringList DSLabel::limitedLines(int width) const {
    QTextLayout layout(text(), font());
    QTextOption option;
    option.setWrapMode(breaksAnywhere_ ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() + 1 == maximumLines_) {
            // The last line allowed takes the rest of the text, elided.
            const QString rest = text().mid(line.textStart()).simplified();
            lines << QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text().mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// Used for both measuring and drawing, so that wrapped text breaks at the same places in
// heightForWidth and paintEvent.
int DSLabel::wrapFlags() const {
    return static_cast<int>(alignment()) | Qt::TextWordWrap | (breaksAnywhere_ ? Qt::TextWrapAnywhere : 0);
}

QSize DSLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    // A one-line plain text that may be cut can go down to a few characters.
    if (minimumScale_ < 1.0 || (!wordWrap() && textFormat() != Qt::RichText && elideMode_ != Qt::ElideNone))
        size.setWidth(std::min(size.width(), QFontMetrics(font()).horizontalAdvance(QStringLiteral("Mmm…"))));
    // A text that may shrink gives up its minimum width altogether, so a layout can squeeze it;
    // drawnFont and the elision then deal with whatever width is left.
    if (minimumScale_ < 1.0) size.setWidth(0);
    return size;
}

QSize DSLabel::sizeHint() const {
    if (!wordWrap()) return QLabel::sizeHint();
    if (textFormat() == Qt::RichText) {
        const QSize hint = QLabel::sizeHint();
        return {hint.width(), heightForWidth(hint.width())};
    }
    // A wrapped text prefers one line up to a readable measure.
    const QMargins m = contentsMargins();
    const int natural = QFontMetrics(font()).horizontalAdvance(text()) + 1;
    int width = std::min(natural, 420) + m.left() + m.right();
    // The lines are broken as they are drawn, which can need a pixel or two more than the
    // text's advance: a text that fits the measure gets the width that keeps it on one line.
    if (natural <= 420) {
        // A width of 65536 stands for "no wrapping needed", so its height is the one to reach. A
        // text with an advance of 99 starts at 100 plus margins and is widened pixel by pixel, by
        // 8 at most, until wrapping no longer adds height.
        const int oneLine = heightForWidth(1 << 16);
        for (int extra = 0; extra < 8 && heightForWidth(width) > oneLine; ++extra) ++width;
    }
    return {width, heightForWidth(width)};
}

bool DSLabel::hasHeightForWidth() const { return wordWrap() || QLabel::hasHeightForWidth(); }

int DSLabel::heightForWidth(int width) const {
    if (!wordWrap()) return QLabel::heightForWidth(width);
    // Measured exactly as it is drawn.
    const QMargins m = contentsMargins();
    // Margins wider than the label would give a zero or negative width to break lines in, hence
    // the floor of 1.
    const int inner = std::max(1, width - m.left() - m.right());
    if (textFormat() == Qt::RichText) {
        QTextDocument doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(0);
        doc.setHtml(text());
        doc.setTextWidth(inner);
        return static_cast<int>(std::ceil(doc.size().height())) + m.top() + m.bottom();
    }
    // The height is the line count times the line spacing, the same step paintEvent moves down by;
    // an empty text still gets one line.
    if (maximumLines_ > 0) {
        const int lines = std::max<int>(1, static_cast<int>(limitedLines(inner).size()));
        return lines * QFontMetrics(font()).lineSpacing() + m.top() + m.bottom();
    }
    const QRect needed = QFontMetrics(font()).boundingRect(QRect(0, 0, inner, 1 << 20), wrapFlags(), text());
    return needed.height() + m.top() + m.bottom();
}

// Scales the font by available over natural width, but not below the minimum factor. At 20 pixels,
// a text 200 wide in 150 gets 0.75 and so 15 pixels; in 80 with a minimum of 0.5 it stops at 10
// pixels and is elided. Rounding down keeps the size from exceeding the scale.
QFont DSLabel::drawnFont() const {
    QFont f = font();
    if (minimumScale_ >= 1.0 || wordWrap()) return f;
    const int available = contentsRect().width();
    const int natural = QFontMetrics(f).horizontalAdvance(text());
    if (natural <= available || natural <= 0) return f;
    const double scale = std::max(minimumScale_, static_cast<double>(available) / natural);
    // pixelSize() is -1 for a font set in points, so 13 serves as the base then.
    const int base = f.pixelSize() > 0 ? f.pixelSize() : 13;
    f.setPixelSize(std::max(1, static_cast<int>(std::floor(base * scale))));
    return f;
}

bool DSLabel::isElided() const {
    if (wordWrap() || textFormat() == Qt::RichText) return false;
    // Measured with the shrunk font: a text that fits after shrinking does not count as elided.
    return QFontMetrics(drawnFont()).horizontalAdvance(text()) > contentsRect().width();
}

void DSLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor ink = color_.resolve(this);
    const QRect area = contentsRect();
    if (textFormat() == Qt::RichText) {
        QTextDocument doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(0);
        doc.setHtml(text());
        // A text width of -1 leaves the document unwrapped.
        doc.setTextWidth(wordWrap() ? area.width() : -1);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        // The document layout takes its default text colour from this palette, not from the
        // painter's pen.
        context.palette.setColor(QPalette::Text, ink);
        p.translate(area.topLeft());
        doc.documentLayout()->draw(&p, context);
        return;
    }
    p.setPen(ink);
    if (wordWrap()) {
        p.setFont(font());
        if (maximumLines_ > 0) {
            const int spacing = QFontMetrics(font()).lineSpacing();
            int y = area.top();
            for (const QString& line : limitedLines(area.width())) {
                // Each line gets its own box, keeping the horizontal alignment; the vertical one
                // is dropped because the lines are stacked from the top.
                p.drawText(QRect(area.left(), y, area.width(), spacing),
                           static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine,
                           line);
                y += spacing;
            }
            return;
        }
        p.drawText(area, wrapFlags(), text());
        return;
    }
    const QFont f = drawnFont();
    p.setFont(f);
    // elidedText returns the text unchanged when it fits, so no separate test is needed.
    const QString shown = QFontMetrics(f).elidedText(text(), elideMode_, area.width());
    p.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

}  // namespace quorrin
