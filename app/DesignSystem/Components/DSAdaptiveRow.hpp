#pragma once
// Items side by side when the width holds all their minimum widths, else one above the
// other. The row asks only for the width of its widest item, so that a narrow window
// stacks the items instead of scrolling sideways.
#include <QWidget>

#include <vector>

class QBoxLayout;

namespace quorrin {

class DSAdaptiveRow : public QWidget {
    Q_OBJECT
public:
    explicit DSAdaptiveRow(int spacing, QWidget* parent = nullptr);

    // `stretch` shares the row's width; `alignment` places the item in either direction.
    void addItem(QWidget* item, int stretch = 0, Qt::Alignment alignment = Qt::AlignTop);
    bool isRow() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Item {
        QWidget* widget;
        int stretch;
    };
    QBoxLayout* layout_;
    std::vector<Item> items_;
    int spacing_;

    int rowMinimumWidth() const;
    void arrange(bool row);
};

}  // namespace quorrin
