/*
 * Checks a layout that sets items side by side and wraps them onto new lines. The first tests pass
 * plain sizes to the static functions: sizeThatFits() gives the height, and placements() turns
 * bounds of that height into top-left points. The last test puts real widgets into the layout
 * object and reads their geometry, so margins, hidden widgets and item ownership come into play
 * too.
 */
#include <cmath>
#include <limits>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/Components/FlowLayout.hpp"

namespace quorrin::test {
namespace {

using FlowLayoutTest = DSTest;

// An empty width means no limit. Such a case checks the size alone, and its places stay empty.
struct FlowCase {
    const char* name;
    std::optional<double> width;
    double spacing;
    std::vector<QSizeF> sizes;
    QSizeF size;
    std::vector<QPointF> places;  // in bounds (0, 0, width, size.height)
};

// In the wrapping case two items take 40 + 8 + 40 = 88 of 100. A third would end at 136, so it
// starts a line at y = 20 + 8 = 28, and the height becomes 48.
TEST_F(FlowLayoutTest, SizesAndPlacesItemsLineByLine) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<FlowCase> cases{
        {"no items", 100.0, 8, {}, {100, 0}, {}},
        {"third item wraps", 100.0, 8, {{40, 20}, {40, 20}, {40, 20}}, {100, 48}, {{0, 0}, {48, 0}, {0, 28}}},
        {"item ending on the edge stays", 100.0, 8, {{46, 20}, {46, 20}}, {100, 20}, {{0, 0}, {54, 0}}},
        {"over-wide first item stays on the first line", 100.0, 8, {{120, 20}}, {100, 20}, {{0, 0}}},
        {"over-wide item after others takes a line of its own",
         100.0,
         8,
         {{40, 20}, {120, 20}, {40, 20}},
         {100, 76},
         {{0, 0}, {0, 28}, {0, 56}}},
        {"tops aligned, next line below the tallest",
         100.0,
         8,
         {{30, 20}, {30, 30}, {60, 10}},
         {100, 48},
         {{0, 0}, {38, 0}, {0, 38}}},
        {"unlimited width never breaks", std::nullopt, 8, {{400, 20}, {400, 35}}, {inf, 35}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QSizeF size = FlowLayout::sizeThatFits(c.width, c.sizes, c.spacing);
        EXPECT_EQ(size.width(), c.size.width());
        EXPECT_DOUBLE_EQ(size.height(), c.size.height());
        if (!c.width) continue;
        const auto places = FlowLayout::placements(QRectF(0, 0, *c.width, size.height()), c.sizes, c.spacing);
        EXPECT_EQ(places, c.places);
    }
}

TEST_F(FlowLayoutTest, WiderBoundsKeepMoreItemsOnALineAndOffsetsFollowTheBounds) {
    const std::vector<QSizeF> sizes{{40, 20}, {40, 20}, {40, 20}};
    // The three items need 3 × 40 + 2 × 8 = 136, which fits in 200, and x counts from the left
    // edge 10: 10, 58, 106.
    const auto wide = FlowLayout::placements(QRectF(10, 5, 200, 20), sizes, 8);
    EXPECT_EQ(wide, (std::vector<QPointF>{{10, 5}, {58, 5}, {106, 5}}));
}

QWidget* chip(int w, int h) {
    auto* widget = new QWidget();
    widget->setFixedSize(w, h);
    return widget;
}

TEST_F(FlowLayoutTest, WidgetsAreLaidOutAtTheirIdealSizes) {
    QWidget host;
    auto* flow = new FlowLayout(8, &host);
    QWidget* a = chip(40, 20);
    QWidget* b = chip(40, 30);
    QWidget* c = chip(40, 20);
    QWidget* hidden = chip(40, 20);
    flow->addWidget(a);
    flow->addWidget(hidden);
    flow->addWidget(b);
    flow->addWidget(c);
    // A hidden widget keeps its place in the layout but takes no room or spacing. At width 100 the
    // line holds a and b, and c goes below the taller b: 30 + 8 + 20 = 58.
    hidden->hide();
    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->heightForWidth(100), 58);
    EXPECT_EQ(flow->heightForWidth(300), 30);
    // The hint is the size of one unbroken line; the minimum width is that of the widest item.
    EXPECT_EQ(flow->sizeHint(), QSize(136, 30));
    EXPECT_EQ(flow->minimumSize(), QSize(40, 0));
    flow->setGeometry(QRect(0, 0, 100, 58));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 40, 20));
    EXPECT_EQ(b->geometry(), QRect(48, 0, 40, 30));
    EXPECT_EQ(c->geometry(), QRect(0, 38, 40, 20));

    // Margins of 5 leave 110 - 10 = 100 for the items, so the lines break as before and the height
    // grows by 10.
    flow->setContentsMargins(5, 5, 5, 5);
    EXPECT_EQ(flow->heightForWidth(110), 68);
    flow->setGeometry(QRect(0, 0, 110, 68));
    EXPECT_EQ(c->geometry(), QRect(5, 43, 40, 20));

    QLayoutItem* taken = flow->takeAt(0);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->widget(), a);
    // takeAt() hands the item to the caller, who must delete it. The widget itself is not deleted
    // with it.
    delete taken;
    EXPECT_EQ(flow->count(), 3);
    EXPECT_EQ(flow->takeAt(7), nullptr);
}

}  // namespace
}  // namespace quorrin::test
