#include "app/DesignSystem/Components/DSTileGrid.hpp"

#include <QGridLayout>
#include <QResizeEvent>

#include <algorithm>

namespace quorrin {

DSTileGrid::DSTileGrid(int spacing, int minimumTileWidth, QWidget* parent)
    : QWidget(parent), grid_(new QGridLayout(this)), spacing_(spacing), minimumTileWidth_(minimumTileWidth) {
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(spacing);
    // The grid's own minimum is one tile, not the sum the layout would impose.
    grid_->setSizeConstraint(QLayout::SetNoConstraint);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void DSTileGrid::addTile(QWidget* tile) {
    // A tile made for another parent comes here; it shows whenever the grid does.
    if (tile->parentWidget() != this) tile->setParent(this);
    tile->show();
    tiles_.push_back(tile);
    arrange(columnsFor(width() > 0 ? width() : sizeHint().width()));
    updateGeometry();
}

void DSTileGrid::replaceTile(QWidget* old, QWidget* tile) {
    auto it = std::find(tiles_.begin(), tiles_.end(), old);
    if (it == tiles_.end()) return;
    if (tile->parentWidget() != this) tile->setParent(this);
    tile->show();
    grid_->removeWidget(old);
    *it = tile;
    arrange(columns_ > 0 ? columns_ : columnsFor(width()));
}

int DSTileGrid::columnsFor(int width) const {
    const int count = std::max(1, static_cast<int>(tiles_.size()));
    const int column = columnWidth();
    auto fits = [&](int columns) { return columns * column + (columns - 1) * spacing_ <= width; };
    if (fits(count)) return count;
    const int half = (count + 1) / 2;
    if (half > 1 && fits(half)) return half;
    return 1;
}

int DSTileGrid::columnWidth() const {
    int widest = minimumTileWidth_;
    for (const QWidget* tile : tiles_) widest = std::max(widest, tile->sizeHint().width());
    return widest;
}

int DSTileGrid::heightForWidth(int width) const {
    const int columns = columnsFor(width);
    const int count = static_cast<int>(tiles_.size());
    const int rows = (count + columns - 1) / columns;
    int height = 0;
    for (int row = 0; row < rows; ++row) {
        int tallest = 0;
        for (int i = row * columns; i < std::min(count, (row + 1) * columns); ++i) {
            const QWidget* tile = tiles_[static_cast<std::size_t>(i)];
            tallest = std::max({tallest, tile->sizeHint().height(), tile->minimumHeight()});
        }
        height += tallest;
    }
    return height + spacing_ * std::max(0, rows - 1);
}

QSize DSTileGrid::minimumSizeHint() const { return {minimumTileWidth_, heightForWidth(minimumTileWidth_)}; }

QSize DSTileGrid::sizeHint() const {
    const int count = std::max(1, static_cast<int>(tiles_.size()));
    const int width = count * columnWidth() + (count - 1) * spacing_;
    return {width, heightForWidth(width)};
}

void DSTileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int columns = columnsFor(event->size().width());
    bool changed = false;
    if (columns != columns_) {
        arrange(columns);
        changed = true;
    }
    // The rows' height as a minimum too: it holds in layouts that do not ask for a height
    // for the width.
    const int height = heightForWidth(event->size().width());
    if (height != minimumHeight()) {
        setMinimumHeight(height);
        changed = true;
    }
    if (changed) updateGeometry();
}

void DSTileGrid::arrange(int columns) {
    columns_ = columns;
    for (QWidget* tile : tiles_) grid_->removeWidget(tile);
    for (int c = 0; c < grid_->columnCount(); ++c) grid_->setColumnStretch(c, 0);
    // Every tile one column wide, but for the last of a short last row, which takes the rest
    // of its row: no hole is left where a tile seems to be missing.
    const int count = static_cast<int>(tiles_.size());
    for (int i = 0; i < count; ++i) {
        const int span = i == count - 1 ? columns - i % columns : 1;
        grid_->addWidget(tiles_[static_cast<std::size_t>(i)], i / columns, i % columns, 1, span);
    }
    for (int c = 0; c < columns; ++c) grid_->setColumnStretch(c, 1);
}

}  // namespace quorrin
