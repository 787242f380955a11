/*
 * Breaks items into lines and positions them inside the margins. sizeThatFits() finds the height
 * and placements() the corners by the same walk over the sizes, so a change to the line-break rule
 * in one must be made in the other, or the reserved height no longer matches the lines. The layout
 * methods feed both from visibleItems(), so hidden widgets leave no gap.
 */
#include "app/DesignSystem/Components/FlowLayout.hpp"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorrin {

FlowLayout::FlowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// takeAt() returns null once the list is empty, which ends the loop. The layout owns its items;
// deleting a widget's item leaves the widget itself alive.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::setFlowSpacing(double spacing) {
    spacing_ = spacing;
    invalidate();
}

// Widths 50, 40 and 30, each 10 high, with spacing 8 in a width of 100: the second ends at 58 + 40
// = 98 and stays, the third would end at 106 + 30 = 136 and moves to y = 18, so the height is 28.
// No items give height 0.
QSizeF FlowLayout::sizeThatFits(std::optional<double> width, const std::vector<QSizeF>& sizes, double spacing) {
    const double available = width ? *width : std::numeric_limits<double>::infinity();
    double x = 0, y = 0, lineHeight = 0, total = 0;
    bool lineEmpty = true;
    for (const QSizeF& size : sizes) {
        // An item wider than the line starts a new line only after something: never an
        // empty line before it.
        if (!lineEmpty && available < x + size.width()) {
            y += spacing + lineHeight;
            lineHeight = 0;
            x = 0;
        }
        lineHeight = std::max(lineHeight, size.height());
        total = y + lineHeight;
        x += size.width() + spacing;
        lineEmpty = false;
    }
    return {available, total};
}

std::vector<QPointF> FlowLayout::placements(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing) {
    std::vector<QPointF> out;
    out.reserve(sizes.size());
    double x = bounds.left(), y = bounds.top(), lineHeight = 0;
    bool lineEmpty = true;
    for (const QSizeF& size : sizes) {
        if (!lineEmpty && bounds.right() < x + size.width()) {
            x = bounds.left();
            y += spacing + lineHeight;
            lineHeight = 0;
        }
        out.emplace_back(x, y);
        lineHeight = std::max(lineHeight, size.height());
        x += size.width() + spacing;
        lineEmpty = false;
    }
    return out;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

// QList::value() gives null for an index out of range, the end mark that Qt's loops over a layout
// expect.
QLayoutItem* FlowLayout::itemAt(int index) const { return items_.value(index); }

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

std::vector<QLayoutItem*> FlowLayout::visibleItems() const {
    std::vector<QLayoutItem*> out;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) out.push_back(item);
    return out;
}

std::vector<QSizeF> FlowLayout::idealSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : visibleItems()) sizes.emplace_back(item->sizeHint());
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const double inner = std::max(0, width - m.left() - m.right());
    return static_cast<int>(std::ceil(sizeThatFits(inner, idealSizes(), spacing_).height())) + m.top() + m.bottom();
}

// The width is summed here because sizeThatFits() reports infinity when the width is unlimited.
// Spacing counts between items, not after the last: 50 + 8 + 40 + 8 + 30 = 136.
QSize FlowLayout::sizeHint() const {
    const auto sizes = idealSizes();
    double width = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) width += sizes[i].width() + (i > 0 ? spacing_ : 0);
    const double height = sizeThatFits(std::nullopt, sizes, spacing_).height();
    const QMargins m = contentsMargins();
    return {static_cast<int>(std::ceil(width)) + m.left() + m.right(),
            static_cast<int>(std::ceil(height)) + m.top() + m.bottom()};
}

// The height holds the margins alone, as the number of lines depends on the width and is answered
// by heightForWidth().
QSize FlowLayout::minimumSize() const {
    double widest = 0;
    for (const QSizeF& size : idealSizes()) widest = std::max(widest, size.width());
    const QMargins m = contentsMargins();
    return {static_cast<int>(std::ceil(widest)) + m.left() + m.right(), m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QMargins m = contentsMargins();
    const QRect inner = rect.marginsRemoved(m);
    // The bounds' right edge is the far side of the last pixel column.
    const QRectF bounds(inner.x(), inner.y(), inner.width(), inner.height());
    // Sizes and points are built from this one filtered list, so index i means the same item in
    // all three; looping over items_ instead would shift them after a hidden item.
    const auto items = visibleItems();
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items) sizes.emplace_back(item->sizeHint());
    const auto points = placements(bounds, sizes, spacing_);
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i]->setGeometry(QRect(QPoint(static_cast<int>(std::lround(points[i].x())),
                                           static_cast<int>(std::lround(points[i].y()))),
                                    sizes[i].toSize()));
}

}  // namespace quorrin
