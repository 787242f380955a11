/*
 * Measures and paints a small chip holding a text and an optional symbol before it. The
 * constructor looks the text up once, and both the size and the painting start from that stored
 * string. Colours are resolved at paint time, so an appearance change needs a repaint and no new
 * layout.
 */
#include "app/DesignSystem/Components/DSStatusBadge.hpp"

#include <QPainter>
#include <QPainterPath>

#include "app/DesignSystem/DSRowStyle.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {
// Shared by sizeHint() and paintEvent(): the symbol must be measured and drawn with the same font,
// or the room reserved for it would not match the picture.
QFont badgeIconFont() { return dsWeighted(DSIcon::badge(), QFont::DemiBold); }
}  // namespace

DSStatusBadge::DSStatusBadge(DSStatusKind kind, const QString& label, std::optional<QString> icon, bool onSelectedRow,
                             QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      text_(QString::fromStdString(Localized::string(label.toStdString()))),
      icon_(std::move(icon)),
      onSelectedRow_(onSelectedRow) {
    setFont(DSTypography::captionEmphasized());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

QSize DSStatusBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text_);
    int height = metrics.height();
    if (icon_) {
        const QSize symbol = DSSymbol::size(badgeIconFont());
        width += symbol.width() + kSpacing;
        height = std::max(height, symbol.height());
    }
    return {width + 2 * kHorizontalPadding, height + 2 * kVerticalPadding};
}

void DSStatusBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath chip;
    chip.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    p.fillPath(chip, DSRowStyle::chip(background(kind_), onSelectedRow_).resolve(this));

    const QColor ink = DSRowStyle::primary(color(kind_), onSelectedRow_).resolve(this);
    const QRect content = rect().adjusted(kHorizontalPadding, kVerticalPadding, -kHorizontalPadding, -kVerticalPadding);
    // The size hint less the padding is the room that symbol, gap and text need. A badge stretched
    // wider centres them: with 60 needed and 80 available, x starts 10 further right. With too
    // little room the offset stays 0.
    const QSize natural = sizeHint() - QSize(2 * kHorizontalPadding, 2 * kVerticalPadding);
    int x = content.left() + std::max(0, (content.width() - natural.width()) / 2);
    if (icon_) {
        const QSize symbol = DSSymbol::size(badgeIconFont());
        const QRectF box(x, content.center().y() - symbol.height() / 2.0 + 0.5, symbol.width(), symbol.height());
        DSSymbol::paint(p, box, *icon_, badgeIconFont(), ink);
        x += symbol.width() + kSpacing;
    }
    p.setFont(font());
    p.setPen(ink);
    // QRect::right() is the last column inside the rectangle, hence the + 1 to reach the full
    // remaining width.
    p.drawText(QRect(x, content.top(), content.right() - x + 1, content.height()), Qt::AlignLeft | Qt::AlignVCenter,
               text_);
}

}  // namespace quorrin
