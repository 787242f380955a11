/*
 * Lays items out in a row or a column, choosing by whether the width reaches the sum of their
 * minimum widths and the gaps. The size hints and heightForWidth make the same comparison on the
 * width they are given, not on the current direction, so a parent layout can ask about a width
 * before the row is resized to it. resizeEvent then switches the real layout to match.
 */
#include "app/DesignSystem/Components/DSAdaptiveRow.hpp"

#include <QBoxLayout>
#include <QResizeEvent>

#include <algorithm>

namespace quorrin {

namespace {

int minimumWidthOf(const QWidget* w) {
    const int explicitMinimum = w->minimumWidth();
    // A widget without a layout hints -1; the explicit minimum, 0 by default, keeps the sum from
    // shrinking.
    return std::max(explicitMinimum, w->minimumSizeHint().width());
}

int heightOf(const QWidget* w, int width) {
    const int natural = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    return std::max({natural, w->minimumHeight(), w->minimumSizeHint().height()});
}

}  // namespace

DSAdaptiveRow::DSAdaptiveRow(int spacing, QWidget* parent)
    : QWidget(parent), layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)), spacing_(spacing) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(spacing);
    // The row's own minimum is its widest item, not the sum the layout would impose.
    layout_->setSizeConstraint(QLayout::SetNoConstraint);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DSAdaptiveRow::addItem(QWidget* item, int stretch, Qt::Alignment alignment) {
    // The bare pointer is kept for measuring, so an item must not be deleted while the row is
    // still in use.
    items_.push_back({item, stretch});
    layout_->addWidget(item, isRow() ? stretch : 0, alignment);
    updateGeometry();
}

bool DSAdaptiveRow::isRow() const { return layout_->direction() == QBoxLayout::LeftToRight; }

int DSAdaptiveRow::rowMinimumWidth() const {
    int width = 0;
    for (const Item& item : items_) width += minimumWidthOf(item.widget);
    // Minimums of 100 and 60 with a spacing of 10 need 170. With no items the gap count is held at
    // 0.
    return width + spacing_ * std::max(0, static_cast<int>(items_.size()) - 1);
}

QSize DSAdaptiveRow::minimumSizeHint() const {
    int width = 0;
    for (const Item& item : items_) width = std::max(width, minimumWidthOf(item.widget));
    // For those two items the width is 100, below 170, so the height is that of the stack.
    return {width, heightForWidth(width)};
}

QSize DSAdaptiveRow::sizeHint() const {
    int width = 0;
    for (const Item& item : items_) width += item.widget->sizeHint().width();
    width += spacing_ * std::max(0, static_cast<int>(items_.size()) - 1);
    return {width, heightForWidth(width)};
}

int DSAdaptiveRow::heightForWidth(int width) const {
    if (items_.empty()) return 0;
    if (width >= rowMinimumWidth()) {
        // Side by side: each item gets at least its minimum, the rest shared by stretch.
        int stretchSum = 0;
        int spare = width - rowMinimumWidth();
        for (const Item& item : items_) stretchSum += item.stretch;
        int height = 0;
        for (const Item& item : items_) {
            // At a width of 200 the spare is 30: stretches 1 and 2 add 10 and 20, while stretches
            // all 0 add 15 each. The early return for an empty row keeps the division valid.
            const int share = stretchSum > 0 ? spare * item.stretch / stretchSum : spare / static_cast<int>(items_.size());
            height = std::max(height, heightOf(item.widget, minimumWidthOf(item.widget) + share));
        }
        return height;
    }
    int height = spacing_ * (static_cast<int>(items_.size()) - 1);
    for (const Item& item : items_) height += heightOf(item.widget, width);
    return height;
}

void DSAdaptiveRow::arrange(bool row) {
    // Most resizes end here; without this test each one would ask the parent for a new layout.
    if (row == isRow()) return;
    layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stretch acts along the layout's direction, so in a column it would share out height instead
    // of width; it is cleared there and restored for the row.
    for (const Item& item : items_) layout_->setStretchFactor(item.widget, row ? item.stretch : 0);
    updateGeometry();
}

void DSAdaptiveRow::resizeEvent(QResizeEvent* event) {
    arrange(event->size().width() >= rowMinimumWidth());
    QWidget::resizeEvent(event);
}

}  // namespace quorrin
