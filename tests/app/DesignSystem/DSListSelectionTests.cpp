/*
 * Checks how a list shows its selected row and which item stays selected when the list's content
 * changes. The look is tested on rendered pixels, once for the background widget placed behind a
 * row's content and once for the delegate that paints items directly. Both need Qt's own highlight
 * out of the way, which the probe does for the lists it finds around it. That switch can be
 * deferred, so the tests mind the order of showing, deleting and running the event loop.
 */
#include <QListWidget>
#include <QVBoxLayout>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/Components/DSListSelection.hpp"

namespace quorrin::test {
namespace {

using DSListSelectionTest = DSTest;

TEST_F(DSListSelectionTest, SelectedRowShowsTheSoftBackgroundAndTheLeadingBar) {
    DSSelectedRowBackground selected(true);
    const QImage image = render(selected, QSize(100, 30));
    EXPECT_EQ(image.pixelColor(0, 15), hexColor(0x6D28D9));
    // The bar covers x = 0 to 2, three pixels, and the soft background starts right after it at x
    // = 3.
    EXPECT_EQ(image.pixelColor(2, 15), hexColor(0x6D28D9));
    EXPECT_EQ(image.pixelColor(3, 15), hexColor(0xEDE5FF));
    EXPECT_EQ(image.pixelColor(99, 29), hexColor(0xEDE5FF));

    DSSelectedRowBackground unselected(false);
    const QImage empty = render(unselected, QSize(100, 30));
    // One sample lies where the bar would be and one where the background would be; both must stay
    // fully transparent.
    EXPECT_EQ(empty.pixelColor(1, 15).alpha(), 0);
    EXPECT_EQ(empty.pixelColor(50, 15).alpha(), 0);
}

TEST_F(DSListSelectionTest, SelectableRowKeepsItsBackgroundBehindItsContentAndTheRowSize) {
    QWidget row;
    auto* content = new QWidget(&row);
    dsSelectableRow(&row, true);
    // The row gets its size only after the background was attached, so the background has to
    // follow the resize to cover 200 by 40.
    row.resize(200, 40);
    row.show();
    DSSelectedRowBackground* background = dsRowBackground(&row);
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->geometry(), QRect(0, 0, 200, 40));
    EXPECT_TRUE(background->isSelected());
    EXPECT_LT(row.children().indexOf(background), row.children().indexOf(content));  // drawn first
    DSEnvironment::shared().setAppearanceOverride(DSAppearance::dark());
    const QImage image = render(row, QSize(200, 40));
    // Dark tells two tokens apart that share 0x6D28D9 in light: the bar uses accentContent,
    // 0xC2A5FF, and not accent, 0x7C3AED.
    EXPECT_EQ(image.pixelColor(1, 20), hexColor(0xC2A5FF));
    EXPECT_EQ(image.pixelColor(100, 20), hexColor(0x362653));
    // A second call updates the background already there. A new one for each change of selection
    // would pile up widgets in the row.
    dsSelectableRow(&row, false);
    EXPECT_EQ(dsRowBackground(&row), background);
    EXPECT_FALSE(background->isSelected());
}

TEST_F(DSListSelectionTest, ProbeSwitchesOffEveryListUnderItsNearestAncestorHoldingOne) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QListWidget();
    auto* second = new QListWidget();
    layout->addWidget(first);
    layout->addWidget(second);
    QWidget elsewhere;
    auto* unrelated = new QListWidget(&elsewhere);

    auto* probe = new DSTableSelectionStyleRemover(&window);
    probe->switchOffHighlight();
    EXPECT_TRUE(hasOwnSelectionStyle(first));
    EXPECT_TRUE(hasOwnSelectionStyle(second));
    EXPECT_FALSE(hasOwnSelectionStyle(unrelated));
    // Qt still paints its highlight, but with a fully transparent colour.
    EXPECT_EQ(first->palette().color(QPalette::Highlight).alpha(), 0);

    const auto found = DSTableSelectionStyleRemover::tables(&window);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], first);
    EXPECT_EQ(found[1], second);
}

TEST_F(DSListSelectionTest, ProbeWithoutListsChangesNothingAndAFreedProbeIsNeverCalled) {
    QWidget lonely;
    auto* probe = new DSTableSelectionStyleRemover(&lonely);
    probe->switchOffHighlight();  // no list anywhere: nothing to do

    QWidget window;
    auto* list = new QListWidget(&window);
    auto* doomed = new DSTableSelectionStyleRemover(&window);
    // The scheduled call is still pending when the probe is deleted. Running the event loop
    // afterwards shows that it was dropped with its probe: the list keeps its ordinary style.
    doomed->schedule();
    delete doomed;
    QCoreApplication::processEvents();
    EXPECT_FALSE(hasOwnSelectionStyle(list));
}

TEST_F(DSListSelectionTest, OwnSelectionStyleTakesEffectOnceTheListIsShown) {
    QWidget window;
    auto* list = new QListWidget(&window);
    dsOwnSelectionStyle(list);
    EXPECT_FALSE(hasOwnSelectionStyle(list));
    // The request made above is carried out only after the window is shown and the event loop has
    // run, so both calls must come before the check.
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(hasOwnSelectionStyle(list));

    // Items drawn by the row delegate show the same look as row widgets.
    list->setItemDelegate(new DSSelectableRowDelegate(list));
    list->addItem("Claude");
    list->setCurrentRow(0);
    list->resize(200, 100);
    // Item rectangles are in widget coordinates, which match the image's pixels only at a device
    // pixel ratio of 1.
    const QImage image = list->viewport()->grab().toImage();
    const QRect item = list->visualItemRect(list->item(0));
    EXPECT_EQ(image.pixelColor(item.left() + 1, item.center().y()), hexColor(0x6D28D9));
    EXPECT_EQ(image.pixelColor(item.right() - 2, item.center().y()), hexColor(0xEDE5FF));
}

}  // namespace
// A list page's selection after what its list shows changed: kept while shown, else the
// first row's, else none.
TEST_F(DSListSelectionTest, TheSelectionFollowsWhatTheListShows) {
    using IDs = std::vector<int>;
    // An empty optional means no selection. "First" goes by position and not by value: with 3, 1,
    // 2 shown and nothing selected, the result is 3.
    struct Case {
        const char* what;
        std::optional<int> selected;
        IDs shown;
        std::optional<int> after;
    } cases[] = {
        {"opening: the first row", std::nullopt, {3, 1, 2}, 3},
        {"a shown item stays", 2, {3, 1, 2}, 2},
        {"hidden by a filter: the first row", 5, {3, 1}, 3},
        {"nothing shown: none", 5, {}, std::nullopt},
        {"nothing shown, nothing selected", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(dsFollowSelection(c.selected, c.shown), c.after) << c.what;
}

}  // namespace quorrin::test
