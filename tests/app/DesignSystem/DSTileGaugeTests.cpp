/*
 * Tests the metric tile, its grid, the loading skeletons and the risk gauge through their public
 * getters, their accessibility interface and their rendered pixels. Each test starts from the
 * DSTest fixture, which sets the light appearance, Reduce Motion off and a fixed clock, so colours
 * and pulse phases are predictable. Tests that need another moment or reduced motion change the
 * shared DSEnvironment, and the fixture's TearDown puts it back. Layout and colour checks mostly
 * go through render(), which resizes the widget, activates its layout and paints it over
 * transparency.
 */
#include <QAccessible>
#include <QCoreApplication>
#include <QVBoxLayout>

#include <cmath>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSMetricTile.hpp"
#include "app/DesignSystem/Components/DSSkeleton.hpp"
#include "app/DesignSystem/Components/DSTileGrid.hpp"
#include "app/DesignSystem/Components/RiskScoreGauge.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"

namespace quorrin::test {
namespace {

using DSMetricTileTest = DSTest;

// Colours are resolved before they are compared, once per appearance, so a token that is right in
// light but wrong in dark still fails.
TEST_F(DSMetricTileTest, ToneFollowsTheKindAndNeutralTakesTheAccent) {
    for (DSStatusKind kind : kAllStatusKinds) {
        const bool isNeutral = kind == DSStatusKind::neutral;
        for (auto appearance : {DSAppearance::light(), DSAppearance::dark()}) {
            EXPECT_EQ(DSMetricTile::tone(kind).resolve(appearance),
                      (isNeutral ? DSColors::accentContent() : color(kind)).resolve(appearance));
            EXPECT_EQ(DSMetricTile::toneBackground(kind).resolve(appearance),
                      (isNeutral ? DSColors::accentSoft() : background(kind)).resolve(appearance));
        }
    }
}

TEST_F(DSMetricTileTest, TileShowsTheFigureLabelAndNoteAndIsOneElement) {
    DSMetricTile tile("Alertes", "12", "bell.fill", DSStatusKind::critical, QString("dont 3 nouvelles"));
    EXPECT_EQ(tile.kind(), DSStatusKind::critical);
    ASSERT_NE(tile.noteLabel(), nullptr);
    EXPECT_EQ(tile.valueLabel()->font().pixelSize(), 30);
    // Assistive tools get the tile as a single element: the name joins figure, title and note in
    // that order, and the inner labels are not exposed as children. The value stays empty because
    // the figure is already part of the name.
    const auto* element = QAccessible::queryAccessibleInterface(&tile);
    EXPECT_EQ(element->text(QAccessible::Name), "12, Alertes, dont 3 nouvelles");
    EXPECT_EQ(element->text(QAccessible::Value), "");
    EXPECT_EQ(element->childCount(), 0);

    DSMetricTile plain("Règles actives", "7", "list.bullet");
    EXPECT_EQ(plain.kind(), DSStatusKind::neutral);
    EXPECT_EQ(plain.noteLabel(), nullptr);
    EXPECT_FALSE(plain.isLoading());
}

// A zero is never drawn as an alarm: a critical or warning tile that shows "0" takes the
// neutral colours, and its own again as soon as there is something to count.
TEST_F(DSMetricTileTest, AZeroIsNeverAnAlarm) {
    for (DSStatusKind kind : {DSStatusKind::critical, DSStatusKind::warning}) {
        DSMetricTile tile("Niveau Bloquer", "0", "hand.raised", kind);
        EXPECT_EQ(tile.kind(), DSStatusKind::neutral);
        // kind() was neutral just before, so the tile has to remember the kind it was built with
        // to return to it here.
        tile.setValue("2");
        EXPECT_EQ(tile.kind(), kind);
        tile.setValue("0");
        EXPECT_EQ(tile.kind(), DSStatusKind::neutral);
    }
    // Other kinds keep theirs, and "10" is not a zero.
    EXPECT_EQ(DSMetricTile("Info", "0", "info.circle", DSStatusKind::info).kind(), DSStatusKind::info);
    EXPECT_EQ(DSMetricTile("Critiques", "10", "flame", DSStatusKind::critical).kind(), DSStatusKind::critical);
}

// A plural title reads in the singular under a count of one, and follows the value.
TEST_F(DSMetricTileTest, APluralTitleAgreesWithACountOfOne) {
    // The title passed in is the plural, and the shown text is derived from it again at each
    // value: 1 gives "Critique", 2 and 0 give "Critiques". Going from 1 back to 2 shows that the
    // original title is kept.
    DSMetricTile tile("Critiques", "1", "exclamationmark.octagon", DSStatusKind::critical);
    EXPECT_EQ(tile.titleLabel()->text(), "Critique");
    tile.setValue("2");
    EXPECT_EQ(tile.titleLabel()->text(), "Critiques");
    tile.setValue("0");
    EXPECT_EQ(tile.titleLabel()->text(), "Critiques");
    // A title with no plural form to undo stays as it is, even under a count of one.
    DSMetricTile other("Action Bloquer", "1", "hand.raised");
    EXPECT_EQ(other.titleLabel()->text(), "Action Bloquer");
}

// Tiles that do not fill their last row: the last one takes the rest of its row, so no
// hole reads as a missing tile.
TEST_F(DSMetricTileTest, ALoneTileOfTheLastRowTakesTheRestOfTheRow) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* grid = new DSTileGrid(16, DSTileGrid::kMinimumTileWidth, &window);
    for (const char* title : {"Règles totales", "Actives", "Action Bloquer"})
        grid->addTile(new DSMetricTile(title, "3", "list.bullet"));
    layout->addWidget(grid);
    // Wide enough for two tiles at their minimum width and the gap of 16 between them, with 60
    // more for the margins of the outer layout. The third tile is thereby expected on a second
    // row.
    window.resize(2 * DSTileGrid::kMinimumTileWidth + 16 + 60, 400);
    window.show();
    // The geometries below are read only after the pending show and layout events have run.
    QCoreApplication::processEvents();
    // The indexes follow the order in which the tiles became children of the grid, so tiles[2] is
    // the last one added.
    const auto tiles = grid->findChildren<DSMetricTile*>();
    ASSERT_EQ(tiles.size(), 3);
    EXPECT_EQ(tiles[0]->geometry().top(), tiles[1]->geometry().top());
    EXPECT_GT(tiles[2]->geometry().top(), tiles[0]->geometry().top());
    EXPECT_EQ(tiles[2]->geometry().left(), tiles[0]->geometry().left());
    // Sharing its left edge with the first tile and its right edge with the second means that the
    // last tile spans both columns.
    EXPECT_EQ(tiles[2]->geometry().right(), tiles[1]->geometry().right());
}

TEST_F(DSMetricTileTest, LoadingTileShowsASkeletonInPlaceOfTheFigure) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* tile = new DSMetricTile("Alertes", "12", "bell.fill", DSStatusKind::neutral, std::nullopt, true);
    layout->addWidget(tile);
    // isVisible() is true only when the ancestors are shown too, so the host has to be shown
    // before the label and the skeleton can be told apart.
    host.show();
    EXPECT_FALSE(tile->valueLabel()->isVisible());
    ASSERT_TRUE(tile->skeleton()->isVisible());
    EXPECT_EQ(tile->skeleton()->size(), QSize(48, 30));
    EXPECT_EQ(tile->skeleton()->cornerRadius(), 6);
    // The skeleton's holder asks for 34, four more than the bar's own height of 30.
    EXPECT_EQ(tile->skeleton()->parentWidget()->sizeHint().height(), 34);
    const auto* element = QAccessible::queryAccessibleInterface(tile);
    // While loading, the figure is left out of the name, so "12" is not announced as current, and
    // the value carries the loading text.
    EXPECT_EQ(element->text(QAccessible::Name), "Alertes");
    EXPECT_EQ(element->text(QAccessible::Value), "Chargement…");

    tile->setLoading(false);
    EXPECT_TRUE(tile->valueLabel()->isVisible());
    EXPECT_FALSE(tile->skeleton()->isVisible());
    // The element obtained before setLoading() is queried again, so its text has to be read from
    // the tile at each call.
    EXPECT_EQ(element->text(QAccessible::Value), "");
}

TEST_F(DSMetricTileTest, TileIsNeverLowerThan108AndStretchesToTheHeightOffered) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    // Without margins the tile gets the whole host, which makes the expected size exactly 300 by
    // 250.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* tile = new DSMetricTile("Alertes", "12", "bell.fill");
    layout->addWidget(tile);
    EXPECT_GE(tile->minimumSizeHint().height(), 0);
    EXPECT_EQ(tile->minimumHeight(), 108);
    render(host, QSize(300, 250));
    EXPECT_EQ(tile->height(), 250);
    EXPECT_EQ(tile->width(), 300);
}

// The figure is tried at three widths. At 400 it fits at the full 30 pixels; at 180 it is drawn
// smaller but not under the floor of 0.7 × 30 = 21; at 110 even 21 is too wide, so the size stays
// there and the text is elided.
TEST_F(DSMetricTileTest, AWideFigureShrinksTo70PercentThenTruncatesOnOneLine) {
    DSMetricTile tile("Alertes", "123456789012", "bell.fill");
    render(tile, QSize(400, 108));
    EXPECT_EQ(tile.valueLabel()->drawnFont().pixelSize(), 30);
    render(tile, QSize(180, 108));
    const int shrunk = tile.valueLabel()->drawnFont().pixelSize();
    EXPECT_LT(shrunk, 30);
    EXPECT_GE(shrunk, 21);
    EXPECT_FALSE(tile.valueLabel()->wordWrap());
    render(tile, QSize(110, 108));
    EXPECT_EQ(tile.valueLabel()->drawnFont().pixelSize(), 21);
    EXPECT_TRUE(tile.valueLabel()->isElided());
}

TEST_F(DSMetricTileTest, TileFaceRunsFromSurfaceToTheToneBackground) {
    DSMetricTile tile("Alertes", "12", "exclamationmark.octagon.fill", DSStatusKind::critical);
    const QImage image = render(tile, QSize(300, 120));
    // The two samples lie near opposite corners of the 300 by 120 image, top left for the start of
    // the gradient and bottom right for its end. The tolerance allows for the colour having
    // already moved a little at those points.
    EXPECT_TRUE(near(image.pixelColor(8, 8), hexColor(0xFFFFFF), 6));
    EXPECT_TRUE(near(image.pixelColor(290, 110), hexColor(0xFFF0F3), 6));
    // The badge's symbol in the tone colour.
    const QRect badge = tile.badge()->geometry();
    // Walks the middle row of the badge and accepts one matching pixel, since the exact place of
    // the strokes depends on the glyph.
    bool toneSeen = false;
    for (int x = badge.left(); x <= badge.right(); ++x)
        if (near(image.pixelColor(x, badge.center().y()), hexColor(0xB91C32), 10)) toneSeen = true;
    EXPECT_TRUE(toneSeen);
}

using DSSkeletonTest = DSTest;

// The base time is 1000 whole periods of 1.6 seconds, so it has the phase of zero: opacity 0.6. A
// quarter period later (0.4 s) it peaks at 0.8, and after three quarters (1.2 s) it is at its
// lowest, 0.4.
TEST_F(DSSkeletonTest, PulseSwingsBetween04And08OverOnePointSixSeconds) {
    const double cycle = 1.6 * 1000;
    EXPECT_NEAR(SkeletonPulse::opacity(cycle), 0.6, 1e-6);
    EXPECT_NEAR(SkeletonPulse::opacity(cycle + 0.4), 0.8, 1e-6);
    EXPECT_NEAR(SkeletonPulse::opacity(cycle + 1.2), 0.4, 1e-6);
    // currentOpacity() takes its time from the shared clock, so moving that clock is enough to
    // choose the phase. Reduced motion then holds the middle value whatever the time.
    setDSClock(afterReferenceDate(cycle + 0.4));
    EXPECT_NEAR(SkeletonPulse::currentOpacity(), 0.8, 1e-6);
    DSEnvironment::shared().setReduceMotion(true);
    EXPECT_DOUBLE_EQ(SkeletonPulse::currentOpacity(), 0.6);
}

TEST_F(DSSkeletonTest, SkeletonsPulseOnlyWhileShownAndWithoutReducedMotion) {
    DSSkeletonCircle disc(20);
    EXPECT_FALSE(disc.isAnimating());
    disc.show();
    EXPECT_TRUE(disc.isAnimating());
    // The disc is still shown, so it has to react to the setting itself and stop at once.
    DSEnvironment::shared().setReduceMotion(true);
    EXPECT_FALSE(disc.isAnimating());
    // At this moment, ten periods and a quarter, a running pulse would be at 0.8. Finding 0.6 in
    // the image shows that the drawing ignores the clock.
    setDSClock(afterReferenceDate(1.6 * 10 + 0.4));
    const QImage image = render(disc);
    // Muted surface at 0.6 over nothing.
    EXPECT_NEAR(image.pixelColor(10, 10).alphaF(), 0.6, 0.01);
}

TEST_F(DSSkeletonTest, BarsHaveTheirSizeAndStretchWithoutAWidth) {
    DSSkeletonBar fixed(120, 12);
    EXPECT_EQ(fixed.cornerRadius(), 4);
    EXPECT_EQ(fixed.sizeHint(), QSize(120, 12));
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* stretching = new DSSkeletonBar(std::nullopt, 14);
    layout->addWidget(stretching);
    render(host, QSize(250, 50));
    // The width follows the host, but the height stays at 14 although 50 is offered.
    EXPECT_EQ(stretching->size(), QSize(250, 14));
}

TEST_F(DSSkeletonTest, RowLaysOutDiscBarsAndPillAndHidesFromAccessibility) {
    DSSkeletonRow row;
    EXPECT_EQ(row.sizeHint().height(), 40);
    render(row, QSize(600, 40));
    // The disc of 32 is centred in the row of 40, hence y = (40 - 32) / 2 = 4. The bars start at
    // 44, which is 32 plus a gap of 12.
    EXPECT_EQ(row.disc()->geometry(), QRect(0, 4, 32, 32));
    EXPECT_EQ(row.topBar()->size(), QSize(160, 12));
    EXPECT_EQ(row.bottomBar()->size(), QSize(220, 10));
    EXPECT_EQ(row.topBar()->x(), 44);
    // QRect::bottom() is the last row inside the rectangle, y + height - 1, so one more is
    // subtracted to get the true gap of 6.
    EXPECT_EQ(row.bottomBar()->y() - row.topBar()->geometry().bottom() - 1, 6);
    // The pill is flush with the right edge and centred: y = (40 - 18) / 2 = 11. Its radius of 9
    // is half its height, which makes the ends round.
    EXPECT_EQ(row.pill()->geometry(), QRect(600 - 56, 11, 56, 18));
    EXPECT_EQ(row.pill()->cornerRadius(), 9);
    for (QWidget* w : std::initializer_list<QWidget*>{&row, row.disc(), row.topBar(), row.pill()})
        EXPECT_TRUE(QAccessible::queryAccessibleInterface(w)->state().invisible);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&row)->childCount(), 0);
}

using RiskScoreGaugeTest = DSTest;

TEST_F(RiskScoreGaugeTest, GaugeIsAnnouncedWithScoreAndVerdict) {
    RiskScoreGauge gauge(72, RiskVerdict::suspicious, 140);
    const auto* element = QAccessible::queryAccessibleInterface(&gauge);
    EXPECT_EQ(element->text(QAccessible::Name), "Score de risque");
    EXPECT_EQ(element->text(QAccessible::Value), "72 sur 100, Suspect");
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(gauge.numberText(), "72");
    EXPECT_EQ(gauge.numberFont().pixelSize(), 45);  // 0.32 × 140
    // The diameter of 140 plus 5 on each side. The ring follows the edge of ringRect(), so the
    // margin leaves room for the outer part of its stroke.
    EXPECT_EQ(gauge.sizeHint(), QSize(150, 150));
    EXPECT_EQ(gauge.ringRect(), QRectF(5, 5, 140, 140));
}

TEST_F(RiskScoreGaugeTest, ProgressIsNotClamped) {
    // progress() is the plain score over 100, so 130 gives 1.3 and -20 gives -0.2; drawing has to
    // cope with values beyond a full turn.
    EXPECT_DOUBLE_EQ(RiskScoreGauge(130, RiskVerdict::dangerous, 100).progress(), 1.3);
    EXPECT_DOUBLE_EQ(RiskScoreGauge(-20, RiskVerdict::legitimate, 100).progress(), -0.2);
    RiskScoreGauge over(130, RiskVerdict::dangerous, 100);
    render(over);  // draws a full ring without failing
}

TEST_F(RiskScoreGaugeTest, ArcStartsAtTwelveAndGrowsClockwiseInTheVerdictsColour) {
    RiskScoreGauge gauge(25, RiskVerdict::unusual, 140);
    const QImage image = render(gauge);
    const QPointF c = gauge.ringRect().center();
    // Maps a clock-like angle to a pixel on the ring, of radius 140 / 2 = 70 around (75, 75). Sine
    // goes to x, and cosine is subtracted because y grows downwards: 0 degrees gives (75, 5), 90
    // gives (145, 75).
    auto at = [&](double degreesClockwiseFromTop) {
        const double a = degreesClockwiseFromTop * M_PI / 180.0;
        return image.pixelColor(static_cast<int>(std::lround(c.x() + 70 * std::sin(a))),
                                static_cast<int>(std::lround(c.y() - 70 * std::cos(a))));
    };
    // A score of 25 covers the first 90 degrees, so 45 lies in the middle of the arc while 180 and
    // 270 lie outside it. The wide tolerance of 40 makes the negative checks stricter, as even a
    // similar colour fails them.
    EXPECT_TRUE(near(at(45), hexColor(0x1656B8), 6));
    EXPECT_FALSE(near(at(180), hexColor(0x1656B8), 40));
    EXPECT_FALSE(near(at(270), hexColor(0x1656B8), 40));

    // A score of zero must not leave even a dot at the start of the arc, so the whole image is
    // searched for the verdict's colour.
    RiskScoreGauge empty(0, RiskVerdict::legitimate, 140);
    const QImage none = render(empty);
    for (int x = 0; x < none.width(); ++x)
        for (int y = 0; y < none.height(); ++y)
            ASSERT_FALSE(near(none.pixelColor(x, y), hexColor(0x147D45), 20)) << x << "," << y;
}

TEST_F(RiskScoreGaugeTest, NewScoreSpringsToItsLengthOrJumpsUnderReducedMotion) {
    RiskScoreGauge gauge(30, RiskVerdict::suspicious, 140);
    EXPECT_FALSE(gauge.isAnimating());  // first shown at its final length
    EXPECT_DOUBLE_EQ(gauge.presentedProgress(), 0.3);
    gauge.setScore(80);
    EXPECT_TRUE(gauge.isAnimating());
    // Right after setScore() the drawn arc is still at the old length, while the accessible value
    // below already gives the new score.
    EXPECT_NEAR(gauge.presentedProgress(), 0.3, 1e-9);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&gauge)->text(QAccessible::Value), "80 sur 100, Suspect");

    DSEnvironment::shared().setReduceMotion(true);
    RiskScoreGauge reduced(30, RiskVerdict::suspicious, 140);
    reduced.setScore(80);
    EXPECT_FALSE(reduced.isAnimating());
    EXPECT_DOUBLE_EQ(reduced.presentedProgress(), 0.8);
}

}  // namespace
}  // namespace quorrin::test
