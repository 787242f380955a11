/*
 * Checks how a status is shown and spoken: its colours, symbol and words, and the badge, dot and
 * severity mark built from them. The mapping from kind to look comes first, and later tests reuse
 * it to say what a component should draw or announce. Drawing is checked on rendered pixels,
 * speech through Qt's accessibility interface, and the dot's pulse against a clock set by the
 * test. The last tests cover the helpers that enlarge a click area and shape what assistive tools
 * see of a widget tree.
 */
#include <QAccessible>
#include <QMouseEvent>
#include <QPushButton>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/Components/DSDot.hpp"
#include "app/DesignSystem/Components/DSSeverityMark.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSRowStyle.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/DesignSystem/Spoken.hpp"

namespace quorrin::test {
namespace {

using DSStatusTest = DSTest;

// Reads the name the way a screen reader gets it, through the accessibility interface, so it also
// covers names a component works out itself. The widget must be alive, since the interface is used
// straight away.
QString accessibleName(QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); }

TEST_F(DSStatusTest, KindsMapToTheirColoursSymbolsAndTexts) {
    struct Case {
        DSStatusKind kind;
        const DSColor& color;
        const DSColor& background;
        const DSColor& fill;
        const char* glyph;
        const char* level;
        const char* spoken;
    };
    // The level text is coarser than the spoken name: success, info and neutral all read
    // "Information", while speech keeps them apart as "En bon état", "Information" and "Inconnu".
    // Neutral has no fill of its own here and uses accent.
    const Case cases[] = {
        {DSStatusKind::critical, DSColors::critical(), DSColors::criticalBackground(), DSColors::criticalFill(),
         "exclamationmark.octagon.fill", "Critique", "Critique"},
        {DSStatusKind::warning, DSColors::warning(), DSColors::warningBackground(), DSColors::warningFill(),
         "exclamationmark.triangle.fill", "Avertissement", "Avertissement"},
        {DSStatusKind::success, DSColors::success(), DSColors::successBackground(), DSColors::successFill(),
         "checkmark.circle.fill", "Information", "En bon état"},
        {DSStatusKind::info, DSColors::info(), DSColors::infoBackground(), DSColors::infoFill(), "info.circle.fill",
         "Information", "Information"},
        {DSStatusKind::neutral, DSColors::neutral(), DSColors::neutralBackground(), DSColors::accent(), "circle.fill",
         "Information", "Inconnu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.glyph);
        // Light alone could not tell a colour from its fill: critical and criticalFill are both
        // 0xB91C32 there. In dark they part, 0xFF9DAB against 0xB91C32.
        for (auto appearance : {DSAppearance::light(), DSAppearance::dark()}) {
            EXPECT_EQ(color(c.kind).resolve(appearance), c.color.resolve(appearance));
            EXPECT_EQ(background(c.kind).resolve(appearance), c.background.resolve(appearance));
            EXPECT_EQ(fill(c.kind).resolve(appearance), c.fill.resolve(appearance));
        }
        EXPECT_EQ(glyph(c.kind), c.glyph);
        EXPECT_TRUE(DSSymbol::isKnown(QString::fromUtf8(c.glyph)));
        EXPECT_EQ(levelLabel(c.kind), c.level);
        EXPECT_EQ(accessibilityName(c.kind), QString::fromUtf8(c.spoken));
    }
    // The table is keyed by the French text. "Information" has no entry, so the level label below
    // stays as it is while the spoken name changes.
    Localized::setTable({{"En bon état", "Healthy"}});
    EXPECT_EQ(accessibilityName(DSStatusKind::success), "Healthy");
    EXPECT_EQ(levelLabel(DSStatusKind::success), "Information");
}

TEST_F(DSStatusTest, SpokenJoinDropsAbsentEmptyAndRepeatedPieces) {
    // Only a piece equal to the one just before it is dropped. The second X goes, but the last X
    // follows Y and stays.
    EXPECT_EQ(Spoken::join({std::nullopt, "", "X", "X", "Y", "X"}), "X, Y, X");
    EXPECT_EQ(Spoken::join({std::nullopt, "", std::nullopt}), "");
    EXPECT_EQ(Spoken::join({}), "");
    EXPECT_EQ(Spoken::occurrences(1), "1 occurrence");
    // Zero takes the plural; only 1 gives the singular.
    EXPECT_EQ(Spoken::occurrences(0), "0 occurrences");
    EXPECT_EQ(Spoken::occurrences(2), "2 occurrences");
    // The format is looked up first and the number filled in afterwards, so one entry serves every
    // plural count. localized() does just the lookup and leaves the placeholder in place.
    Localized::setTable({{"%lld occurrences", "%lld times"}});
    EXPECT_EQ(Spoken::occurrences(3), "3 times");
    EXPECT_EQ(Spoken::localized("%lld occurrences"), "%lld times");
}

TEST_F(DSStatusTest, BadgeAddsPaddingAndTheIconWidthToItsText) {
    DSStatusBadge plain(DSStatusKind::warning, "Suspect");
    DSStatusBadge withIcon(DSStatusKind::warning, "Suspect", QString("exclamationmark.triangle.fill"));
    // Expected sizes are computed from the badge's own font, so they hold whichever font the
    // system supplies. The text gets 16 pixels of extra width and 6 of extra height, and an icon
    // adds its width plus a gap of 4.
    const QFontMetrics metrics(DSTypography::captionEmphasized());
    EXPECT_EQ(plain.sizeHint().width(), metrics.horizontalAdvance("Suspect") + 16);
    EXPECT_EQ(plain.sizeHint().height(), metrics.height() + 6);
    const QSize symbol = DSSymbol::size(DSIcon::badge());
    EXPECT_EQ(withIcon.sizeHint().width() - plain.sizeHint().width(), symbol.width() + 4);
    EXPECT_EQ(plain.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(accessibleName(&plain), "Suspect");

    // Chip in the kind's background, text in the kind's colour.
    DSEnvironment::shared().setAppearanceOverride(DSAppearance::dark());
    const QImage image = render(withIcon);
    // This point, three pixels from the right edge, is meant to show bare chip. The colours
    // expected here and below are warning's dark ones, because of the override above.
    EXPECT_TRUE(near(image.pixelColor(image.width() - 3, image.height() / 2), hexColor(0x3E3020)));
    // Where the letters fall depends on the font, so the whole image is searched. Smoothed edges
    // blend text and chip, so one pixel close to the text colour is enough.
    bool inkSeen = false;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (near(image.pixelColor(x, y), hexColor(0xFFD080), 8)) inkSeen = true;
    EXPECT_TRUE(inkSeen);
    // A selected row changes nothing.
    const DSColor c = DSColors::warning();
    EXPECT_EQ(DSRowStyle::primary(c, true).resolved(), DSRowStyle::primary(c, false).resolved());
    EXPECT_EQ(DSRowStyle::chip(c, true).resolved(), c.resolved());
}

TEST_F(DSStatusTest, BreathingOpacityFollowsATwoSecondCycle) {
    // The expected values fit 0.775 + 0.225 * sin(pi * t), with t in seconds: 0.775 at the start
    // of a cycle, 1.0 at 0.5 s and 0.55 at 1.5 s. Whole cycles, such as 2 * 12345 s, must not
    // shift the phase.
    EXPECT_NEAR(DSDot::breathingOpacity(0), 0.775, 1e-9);
    EXPECT_NEAR(DSDot::breathingOpacity(2 * 12345), 0.775, 1e-9);
    EXPECT_NEAR(DSDot::breathingOpacity(2 * 12345 + 0.5), 1.0, 1e-9);
    EXPECT_NEAR(DSDot::breathingOpacity(2 * 12345 + 1.5), 0.55, 1e-9);
    // Before the reference date the remainder keeps its sign.
    EXPECT_NEAR(DSDot::breathingOpacity(-0.5), 0.55, 1e-9);
}

TEST_F(DSStatusTest, DotBreathesOnlyWhenPulsingNotSuccessAndMotionIsNotReduced) {
    // The clock stands at 201.5 s, which is 1.5 s into a cycle and so the faintest point. A
    // breathing dot then shows 0.55 and a steady one 1.0, which keeps the two cases far apart.
    setDSClock(afterReferenceDate(2 * 100 + 1.5));
    DSDot success(DSStatusKind::success, true);
    DSDot critical(DSStatusKind::critical, true);
    DSDot still(DSStatusKind::critical, false);
    EXPECT_FALSE(success.isBreathing());
    EXPECT_DOUBLE_EQ(success.currentOpacity(), 1.0);
    EXPECT_TRUE(critical.isBreathing());
    EXPECT_NEAR(critical.currentOpacity(), 0.55, 1e-9);
    EXPECT_FALSE(still.isBreathing());
    EXPECT_EQ(critical.sizeHint(), QSize(8, 8));

    // Breathing is a matter of kind, pulse flag and motion setting, and was already true before
    // the dot was shown. Animating also needs the dot to be visible.
    critical.show();
    EXPECT_TRUE(critical.isAnimating());
    // The setting has to reach a dot already on screen: it stops at once and returns to full
    // opacity, then starts again when motion is allowed, without being shown anew.
    DSEnvironment::shared().setReduceMotion(true);
    EXPECT_FALSE(critical.isBreathing());
    EXPECT_FALSE(critical.isAnimating());
    EXPECT_DOUBLE_EQ(critical.currentOpacity(), 1.0);
    DSEnvironment::shared().setReduceMotion(false);
    EXPECT_TRUE(critical.isAnimating());
    critical.hide();
    EXPECT_FALSE(critical.isAnimating());

    const QImage image = render(still);
    EXPECT_EQ(image.pixelColor(4, 4), hexColor(0xB91C32));
}

TEST_F(DSStatusTest, DotIsAnnouncedByItsLabelOrItsKind) {
    DSDot neutral(DSStatusKind::neutral, false);
    DSDot labelled(DSStatusKind::success, false, QString("Service actif"));
    // With no label given, the dot falls back to the name of its kind.
    EXPECT_EQ(accessibleName(&neutral), "Inconnu");
    EXPECT_EQ(accessibleName(&labelled), "Service actif");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&labelled)->childCount(), 0);
}

TEST_F(DSStatusTest, SeverityMarkStampsCriticalAndWarningAndLabelsEveryKind) {
    for (DSStatusKind kind : kAllStatusKinds) {
        auto* icon = new QWidget();
        icon->setFixedSize(24, 24);
        DSSeverityMarked marked(icon, kind);
        const bool stamped = kind == DSStatusKind::critical || kind == DSStatusKind::warning;
        EXPECT_EQ(marked.hasStamp(), stamped);
        EXPECT_EQ(accessibleName(&marked), QStringLiteral("Gravité : ") + accessibilityName(kind));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(&marked)->childCount(), 0);
        const QImage image = render(marked);
        // The size is 28 by 28 with or without a stamp, 4 more than the icon each way, so marks of
        // different kinds line up.
        EXPECT_EQ(image.size(), QSize(28, 28));
        if (stamped) {
            // The 12 pixel stamp ends flush with the bottom right corner, 28 - 12 = 16, and
            // overlaps the 24 pixel icon by 8 pixels each way.
            EXPECT_EQ(marked.stampRect(), QRect(16, 16, 12, 12));
            bool inkSeen = false;  // the kind's symbol inside the stamp
            for (int x = 16; x < 28; ++x)
                for (int y = 16; y < 28; ++y)
                    if (near(image.pixelColor(x, y), color(kind).resolved(), 12)) inkSeen = true;
            EXPECT_TRUE(inkSeen);
        } else {
            // This point would lie inside a stamp. The icon is a bare widget that paints nothing,
            // so any ink here would come from the mark itself.
            EXPECT_EQ(image.pixelColor(22, 22).alpha(), 0);
        }
    }
}

TEST_F(DSStatusTest, HitTargetPassesClicksAnywhereOnItsFaceToTheControl) {
    auto* button = new QPushButton("x");
    button->setFixedSize(10, 10);
    std::unique_ptr<DSHitTarget> target(minimumHitTarget(button, 24));
    // The target is never shown in this test, so it is given its minimum size by hand.
    target->resize(target->minimumSize());
    EXPECT_EQ(target->size(), QSize(24, 24));
    int clicked = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicked; });
    const QPointF corner(1, 1);
    // The events go to the target and not to the button, so a click counts only if the target
    // passes both on: a push button emits clicked on release, after a press.
    QMouseEvent press(QEvent::MouseButtonPress, corner, target->mapToGlobal(corner), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The list of held buttons describes the state after the event, so it is empty for a release
    // although the left button caused it.
    QMouseEvent release(QEvent::MouseButtonRelease, corner, target->mapToGlobal(corner), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target.get(), &press);
    QApplication::sendEvent(target.get(), &release);
    EXPECT_EQ(clicked, 1);
}

TEST_F(DSStatusTest, RowsAndHeadingsAreSingleAccessibleElements) {
    QWidget row;
    auto* child = new QWidget(&row);
    auto* decorative = new QWidget(&row);
    (void)child;
    accessibilityHidden(decorative);
    QWidget plainParent;
    new QWidget(&plainParent);
    accessibilityHeading(&plainParent);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plainParent)->role(), QAccessible::Heading);
    // Becoming a heading changes the role but leaves the child visible to assistive tools, unlike
    // a row, which hides its children.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&plainParent)->childCount(), 1);

    QWidget parent;
    new QWidget(&parent);
    accessibilityHidden(new QWidget(&parent));
    setAccessibilityValue(&parent, "v");
    // Two children were added and one hidden, so one is left in the accessibility tree.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&parent)->childCount(), 1);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&parent)->text(QAccessible::Value), "v");

    accessibilityRow(&row, "Claude, Lecture fichier");
    EXPECT_EQ(accessibleName(&row), "Claude, Lecture fichier");
    // One of the row's two children was never hidden by itself, so a count of 0 shows that the row
    // hides its ordinary children too and speaks for them with its one label.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&row)->childCount(), 0);
}

}  // namespace
}  // namespace quorrin::test
