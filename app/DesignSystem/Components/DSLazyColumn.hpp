#pragma once
// A column of rows in a scroll area that builds only the rows near what the area shows.
// Each row has a stable key; a new list keeps the widgets of the rows whose key is kept and
// whose content did not change, builds again the changed ones that are near the view, and
// moves the others without laying them out again. Rows are stacked at their preferred height
// for the column's width (height for width when they have one); a row not built yet takes
// the average height of the rows of its kind seen so far. Rows far from the view are
// dropped (unless they hold the keyboard focus) and built again when scrolled back to. Rows
// built later take their place in the tab order, so the keyboard goes through the list in
// its order.
#include <QMargins>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScrollArea;

namespace quorrin {

class DSLazyColumn : public QWidget {
    Q_OBJECT
public:
    struct Row {
        std::string key;         // the row's identity, unique in the list
        bool changed = false;    // what it shows differs from what was shown under this key
        int kind = 0;            // rows of one kind share their height estimate
        std::function<QWidget*()> make;  // builds the row's widget, without a parent
    };

    // Built rows lie within this distance of the view; built rows beyond twice that are dropped.
    static constexpr int kMargin = 400;
    // Before the area is laid out, the view is taken to be at least this tall.
    static constexpr int kMinimumSpan = 1200;

    // Becomes `area`'s content; the area must resize its content (widgetResizable).
    DSLazyColumn(QScrollArea* area, QMargins margins, int spacing);

    void setRows(std::vector<Row> rows);
    std::size_t rowCount() const { return rows_.size(); }

    // The built rows' widgets, in list order.
    std::vector<QWidget*> builtRows() const;
    // The widget of the row with `key`, when built.
    QWidget* builtRow(const std::string& key) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Slot {
        std::string key;
        int kind = 0;
        std::function<QWidget*()> make;
        int height = -1;  // measured at measuredWidth_, or unknown
        QWidget* widget = nullptr;
    };

    // Positions the rows, builds those near the view and drops those far from it; a call made
    // while placing runs once more afterwards.
    void place();
    void placeOnce();
    int measure(QWidget* widget, int width) const;
    int estimate(int kind) const;
    static void drop(QWidget* widget);

    QScrollArea* area_;
    QMargins margins_;
    int spacing_;
    std::vector<Slot> rows_;
    int measuredWidth_ = -1;
    int total_ = 0;
    int minimumWidth_ = 0;
    bool placing_ = false;
    bool placeAgain_ = false;
};

}  // namespace quorrin
