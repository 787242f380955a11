#include "app/DesignSystem/Components/DSLabel.hpp"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>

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
    setWordWrap(false);
    updateGeometry();
    update();
}

QSize DSLabel::minimumSizeHint() const {
    QSize size = QLabel::minimumSizeHint();
    if (minimumScale_ < 1.0) size.setWidth(0);
    return size;
}

QFont DSLabel::drawnFont() const {
    QFont f = font();
    if (minimumScale_ >= 1.0 || wordWrap()) return f;
    const int available = contentsRect().width();
    const int natural = QFontMetrics(f).horizontalAdvance(text());
    if (natural <= available || natural <= 0) return f;
    const double scale = std::max(minimumScale_, static_cast<double>(available) / natural);
    const int base = f.pixelSize() > 0 ? f.pixelSize() : 13;
    f.setPixelSize(std::max(1, static_cast<int>(std::floor(base * scale))));
    return f;
}

bool DSLabel::isElided() const {
    if (wordWrap() || textFormat() == Qt::RichText) return false;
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
        doc.setTextWidth(wordWrap() ? area.width() : -1);
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.palette.setColor(QPalette::Text, ink);
        p.translate(area.topLeft());
        doc.documentLayout()->draw(&p, context);
        return;
    }
    p.setPen(ink);
    if (wordWrap()) {
        p.setFont(font());
        p.drawText(area, static_cast<int>(alignment()) | Qt::TextWordWrap, text());
        return;
    }
    const QFont f = drawnFont();
    p.setFont(f);
    const QString shown = QFontMetrics(f).elidedText(text(), Qt::ElideRight, area.width());
    p.drawText(area, static_cast<int>(alignment()) | Qt::TextSingleLine, shown);
}

}  // namespace quorrin
