#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/Components/DSLazyColumn.hpp"

namespace quorrin::test {
namespace {

using DSLazyColumnTest = DSTest;

constexpr int kSpacing = 4;
const QMargins kMargins(8, 6, 8, 6);

// A list in a shown scroll area whose rows are plain widgets of fixed heights, named after
// their keys; `made` counts the rows built.
struct Fixture {
    QScrollArea area;
    DSLazyColumn* column;
    int made = 0;

    explicit Fixture(int viewHeight) {
        area.setWidgetResizable(true);
        area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        column = new DSLazyColumn(&area, kMargins, kSpacing);
        area.resize(300, viewHeight);
        area.show();
    }

    DSLazyColumn::Row row(const std::string& key, int height, bool changed = false) {
        return {key, changed, 0, [this, key, height] {
                    ++made;
                    auto* w = new QWidget;
                    w->setObjectName(QString::fromStdString(key));
                    w->setFixedHeight(height);
                    return w;
                }};
    }

    std::vector<std::string> builtKeys() const {
        std::vector<std::string> keys;
        for (QWidget* w : column->builtRows()) keys.push_back(w->objectName().toStdString());
        return keys;
    }

    // Every built row lies right under the one before it when both are built in a row,
    // spans the column's width within the margins, and nothing lies outside the column.
    void expectStacked(const std::vector<std::string>& order) const {
        std::map<std::string, std::size_t> index;
        for (std::size_t i = 0; i < order.size(); ++i) index[order[i]] = i;
        const auto built = column->builtRows();
        for (std::size_t i = 0; i < built.size(); ++i) {
            const QRect frame = built[i]->geometry();
            EXPECT_EQ(frame.left(), kMargins.left());
            EXPECT_EQ(frame.width(), column->width() - kMargins.left() - kMargins.right());
            EXPECT_LE(frame.bottom(), column->height() - kMargins.bottom());
            if (i == 0) continue;
            const std::string key = built[i]->objectName().toStdString();
            const std::string previous = built[i - 1]->objectName().toStdString();
            if (index[key] == index[previous] + 1) {
                EXPECT_EQ(frame.top(), built[i - 1]->geometry().bottom() + 1 + kSpacing) << key;
            }
        }
    }
};

std::vector<std::string> keys(const std::string& letters) {
    std::vector<std::string> out;
    for (char c : letters) out.emplace_back(1, c);
    return out;
}

TEST_F(DSLazyColumnTest, ANewListKeepsTheWidgetsOfUnchangedRowsAndShowsTheNewOrder) {
    struct Case {
        const char* name;
        std::string before, after, changed;
    };
    const std::vector<Case> cases{
        {"new rows on top", "bcd", "abcd", ""},
        {"a row leaves", "abcd", "acd", ""},
        {"one row changes", "abcd", "abcd", "c"},
        {"rows change places", "abcd", "dabc", ""},
        {"everything is new", "abc", "xyz", ""},
        {"empty list", "abc", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(400);
        std::vector<DSLazyColumn::Row> rows;
        for (const auto& k : keys(c.before)) rows.push_back(f.row(k, 30));
        f.column->setRows(std::move(rows));
        std::map<std::string, QWidget*> before;
        for (QWidget* w : f.column->builtRows()) before[w->objectName().toStdString()] = w;

        rows.clear();
        for (const auto& k : keys(c.after)) rows.push_back(f.row(k, 30, c.changed.find(k[0]) != std::string::npos));
        f.column->setRows(std::move(rows));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        EXPECT_EQ(f.builtKeys(), keys(c.after));
        for (QWidget* w : f.column->builtRows()) {
            const std::string k = w->objectName().toStdString();
            const bool kept = c.before.find(k[0]) != std::string::npos && c.changed.find(k[0]) == std::string::npos;
            EXPECT_EQ(before.contains(k) && before[k] == w, kept) << k;
            EXPECT_EQ(w->parentWidget(), f.column);
            EXPECT_TRUE(w->isVisible());
        }
        // Only the rows of the list are left in the column.
        EXPECT_EQ(f.column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), c.after.size());
        f.expectStacked(keys(c.after));
        const int n = static_cast<int>(c.after.size());
        EXPECT_EQ(f.column->minimumSizeHint().height(),
                  kMargins.top() + kMargins.bottom() + n * 30 + std::max(0, n - 1) * kSpacing);
    }
}

TEST_F(DSLazyColumnTest, BuildsOnlyTheRowsNearTheViewAndStacksThemWhileScrolling) {
    // 1,000 rows of three heights: the estimates of the rows not built yet are off, and the
    // rows must still come out stacked where the list is scrolled to.
    Fixture f(300);
    std::vector<std::string> order;
    std::vector<DSLazyColumn::Row> rows;
    int total = kMargins.top() + kMargins.bottom();
    for (int i = 0; i < 1000; ++i) {
        order.push_back("r" + std::to_string(i));
        const int height = 20 + (i % 3) * 15;
        total += height + (i > 0 ? kSpacing : 0);
        rows.push_back(f.row(order.back(), height));
    }
    f.column->setRows(std::move(rows));
    EXPECT_LT(f.made, 60);
    EXPECT_EQ(f.builtKeys().front(), "r0");
    EXPECT_EQ(f.builtKeys().back().empty(), false);

    QScrollBar* bar = f.area.verticalScrollBar();
    std::set<std::string> seen;
    for (int step = 0; step < 500 && bar->value() < bar->maximum(); ++step) {
        bar->setValue(bar->value() + 250);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_LT(f.column->builtRows().size(), 80u);
        f.expectStacked(order);
        for (const auto& k : f.builtKeys()) seen.insert(k);
        // The rows under the view are built.
        const QRect view(0, bar->value(), f.column->width(), f.area.viewport()->height());
        for (int y = view.top() + kMargins.top(); y < view.bottom() - kMargins.bottom(); y += 10) {
            QWidget* under = f.column->childAt(kMargins.left() + 1, y);
            const bool inGap = under == nullptr;
            if (inGap) {
                // Only the spacing between two rows is left bare.
                EXPECT_TRUE(f.column->childAt(kMargins.left() + 1, y - kSpacing) ||
                            f.column->childAt(kMargins.left() + 1, y + kSpacing))
                    << "nothing at " << y;
            }
        }
    }
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(f.builtKeys().back(), "r999");
    EXPECT_FALSE(f.column->builtRow("r0"));
    EXPECT_EQ(seen.size(), 1000u);  // every row was built on the way down
    // Once every row has been measured, the column is exactly as tall as its rows.
    EXPECT_EQ(f.column->minimumSizeHint().height(), total);
    EXPECT_EQ(f.column->builtRow("r999")->geometry().bottom() + 1, total - kMargins.bottom());
}

TEST_F(DSLazyColumnTest, TabGoesThroughTheRowsInListOrder) {
    // Rows of two check boxes each; a row built again, and rows that arrive later, still take
    // their place in the tab order.
    Fixture f(400);
    const auto row = [&](const std::string& key, bool changed = false) {
        return DSLazyColumn::Row{key, changed, 0, [key] {
                                     auto* w = new QWidget;
                                     w->setObjectName(QString::fromStdString(key));
                                     auto* layout = new QHBoxLayout(w);
                                     for (int i = 0; i < 2; ++i) {
                                         auto* box = new QCheckBox(QString::fromStdString(key + std::to_string(i)));
                                         layout->addWidget(box);
                                     }
                                     return w;
                                 }};
    };
    const auto tabOrder = [&] {
        std::vector<std::string> out;
        QWidget* start = f.column->builtRows().front()->findChildren<QCheckBox*>().front();
        QWidget* w = start;
        do {
            if (auto* box = qobject_cast<QCheckBox*>(w); box && f.column->isAncestorOf(box))
                out.push_back(box->text().toStdString());
            w = w->nextInFocusChain();
        } while (w != start);
        return out;
    };
    f.column->setRows({row("b"), row("c")});
    f.column->setRows({row("a"), row("b", true), row("c"), row("d")});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tabOrder(), (std::vector<std::string>{"a0", "a1", "b0", "b1", "c0", "c1", "d0", "d1"}));
}

}  // namespace
}  // namespace quorrin::test
