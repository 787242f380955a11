#pragma once
// Indicator tiles side by side, all in one row when the width gives each tile the width its
// texts need (at least the minimum tile width), else in two rows (then one column), so that
// a narrow window shows each tile's title and note whole instead of cutting them. Its height
// follows the rows it needs.
#include <QWidget>

#include <vector>

class QGridLayout;

namespace quorrin {

class DSTileGrid : public QWidget {
    Q_OBJECT
public:
    // The narrowest a metric tile shows its title and note whole.
    static constexpr int kMinimumTileWidth = 220;

    DSTileGrid(int spacing, int minimumTileWidth, QWidget* parent = nullptr);

    void addTile(QWidget* tile);
    // Puts `tile` in the place of `old`, which leaves the grid (its owner disposes of it).
    void replaceTile(QWidget* old, QWidget* tile);
    // The number of columns the width gives.
    int columnsFor(int width) const;
    int columns() const { return columns_; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QGridLayout* grid_;
    std::vector<QWidget*> tiles_;
    int spacing_;
    int minimumTileWidth_;
    int columns_ = 0;

    // The width a column needs: the widest tile's texts, at least the minimum.
    int columnWidth() const;
    void arrange(int columns);
};

}  // namespace quorrin
