#pragma once
// Wrapping layout: items go left to right at their ideal size and a new line starts whenever
// the next item would cross the right edge. Lines start at the leading edge, items of a line
// share their top edge, a line is as tall as its tallest item and the next one starts
// `spacing` below it. The test is strict (an item ending exactly on the edge stays) and is
// also made for the first item of a line, so an item wider than the whole width opens a new
// line (for the very first item this leaves an empty first line) and overflows the edge.
#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace quorrin {

class FlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit FlowLayout(double spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    double flowSpacing() const { return spacing_; }
    void setFlowSpacing(double spacing);

    // The size the items need in `width` (nullopt: unlimited, so no line ever breaks); the
    // reported width is the available width itself (+∞ when unlimited).
    static QSizeF sizeThatFits(std::optional<double> width, const std::vector<QSizeF>& sizes, double spacing);
    // Top-leading corner of each item inside `bounds`.
    static std::vector<QPointF> placements(const QRectF& bounds, const std::vector<QSizeF>& sizes, double spacing);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // As wide as the widest item, so a container does not shrink below it.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    std::vector<QSizeF> idealSizes() const;
    std::vector<QLayoutItem*> visibleItems() const;
    QList<QLayoutItem*> items_;
    double spacing_;
};

}  // namespace quorrin
