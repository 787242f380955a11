/*
 * Checks the design system's colours against exact values: the tokens, the palette pairs, tints
 * and gradients, and the rules that choose an appearance. Expected values are plain 0xRRGGBB
 * numbers that hexColor turns into colours, compared with what a token resolves to. A token is
 * resolved for a named appearance, for a widget, or with no argument for the app-wide appearance,
 * and the tests use all three routes. The app-wide appearance lives in the shared DSEnvironment,
 * so overriding it changes what the lines after it resolve to.
 */
#include <QWidget>

#include <functional>

#include "DSTestSupport.hpp"

namespace quorrin::test {
namespace {

// The token is kept as a function and called only in the test body, so building the table asks for
// no colour. The four values are filled in by position and share one type, so a swapped pair still
// compiles and shows up only as a failing expectation.
struct TokenCase {
    const char* name;
    std::function<const DSColor&()> token;
    std::uint32_t light, dark, highContrastLight, highContrastDark;
};

// Every colour token in the four appearances. Tokens without increased-contrast values
// show their light/dark value there too.
std::vector<TokenCase> tokenTable() {
    // Five tokens change under increased contrast: textSecondary, textTertiary, border,
    // sidebarCaption and sidebarFoot. textSecondary takes textPrimary's values, so 0x5C586F
    // becomes 0x18152E in light, and border takes those of borderStrong. The other rows must
    // repeat their first two values in the last two columns.
    return {
        {"accent", DSColors::accent, 0x6D28D9, 0x7C3AED, 0x6D28D9, 0x7C3AED},
        {"accentContent", DSColors::accentContent, 0x6D28D9, 0xC2A5FF, 0x6D28D9, 0xC2A5FF},
        {"accentSecondary", DSColors::accentSecondary, 0x7C3AED, 0xB994FF, 0x7C3AED, 0xB994FF},
        {"accentSoft", DSColors::accentSoft, 0xEDE5FF, 0x362653, 0xEDE5FF, 0x362653},
        {"critical", DSColors::critical, 0xB91C32, 0xFF9DAB, 0xB91C32, 0xFF9DAB},
        {"warning", DSColors::warning, 0x955400, 0xFFD080, 0x955400, 0xFFD080},
        {"success", DSColors::success, 0x147D45, 0x79DFA6, 0x147D45, 0x79DFA6},
        {"info", DSColors::info, 0x1656B8, 0x8CC6FF, 0x1656B8, 0x8CC6FF},
        {"neutral", DSColors::neutral, 0x58586B, 0xB5BCD0, 0x58586B, 0xB5BCD0},
        {"criticalBackground", DSColors::criticalBackground, 0xFFF0F3, 0x412331, 0xFFF0F3, 0x412331},
        {"warningBackground", DSColors::warningBackground, 0xFFF6E5, 0x3E3020, 0xFFF6E5, 0x3E3020},
        {"successBackground", DSColors::successBackground, 0xEAF8EF, 0x17352A, 0xEAF8EF, 0x17352A},
        {"infoBackground", DSColors::infoBackground, 0xEEF5FF, 0x1B314C, 0xEEF5FF, 0x1B314C},
        {"neutralBackground", DSColors::neutralBackground, 0xF0F0F5, 0x2B3141, 0xF0F0F5, 0x2B3141},
        {"criticalFill", DSColors::criticalFill, 0xB91C32, 0xB91C32, 0xB91C32, 0xB91C32},
        {"warningFill", DSColors::warningFill, 0x955400, 0x955400, 0x955400, 0x955400},
        {"successFill", DSColors::successFill, 0x147D45, 0x147D45, 0x147D45, 0x147D45},
        {"infoFill", DSColors::infoFill, 0x1656B8, 0x1656B8, 0x1656B8, 0x1656B8},
        {"canvas", DSColors::canvas, 0xF6F5FB, 0x111521, 0xF6F5FB, 0x111521},
        {"surface", DSColors::surface, 0xFFFFFF, 0x1B2030, 0xFFFFFF, 0x1B2030},
        {"surfaceMuted", DSColors::surfaceMuted, 0xF0EEF8, 0x252C3E, 0xF0EEF8, 0x252C3E},
        {"textPrimary", DSColors::textPrimary, 0x18152E, 0xF3F3FA, 0x18152E, 0xF3F3FA},
        {"textSecondary", DSColors::textSecondary, 0x5C586F, 0xB5BCD0, 0x18152E, 0xF3F3FA},
        {"textTertiary", DSColors::textTertiary, 0x67637A, 0x9AA3BA, 0x5C586F, 0xF3F3FA},
        {"border", DSColors::border, 0xDDD9E9, 0x343D52, 0x827A97, 0x8995AD},
        {"borderStrong", DSColors::borderStrong, 0x827A97, 0x8995AD, 0x827A97, 0x8995AD},
        {"sidebarSelectionBorder", DSColors::sidebarSelectionBorder, 0xB87DFF, 0xB87DFF, 0xB87DFF, 0xB87DFF},
        {"sidebarText", DSColors::sidebarText, 0xEAE3F7, 0xEAE3F7, 0xEAE3F7, 0xEAE3F7},
        {"sidebarCaption", DSColors::sidebarCaption, 0xD3C8ED, 0xD3C8ED, 0xFFFFFF, 0xFFFFFF},
        {"sidebarFoot", DSColors::sidebarFoot, 0xC3B5DD, 0xC3B5DD, 0xFFFFFF, 0xFFFFFF},
        {"sidebarBadge", DSColors::sidebarBadge, 0xCE2949, 0xCE2949, 0xCE2949, 0xCE2949},
        {"sidebarLive", DSColors::sidebarLive, 0x58DC90, 0x58DC90, 0x58DC90, 0x58DC90},
    };
}

using DSColorsTest = DSTest;

TEST_F(DSColorsTest, EveryTokenResolvesToItsValueInEachAppearance) {
    for (const auto& c : tokenTable()) {
        // One test walks the whole table, so the trace is what tells which token a failing line
        // belongs to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.token().resolve(DSAppearance::light()), hexColor(c.light));
        EXPECT_EQ(c.token().resolve(DSAppearance::dark()), hexColor(c.dark));
        EXPECT_EQ(c.token().resolve(DSAppearance::highContrastLight()), hexColor(c.highContrastLight));
        EXPECT_EQ(c.token().resolve(DSAppearance::highContrastDark()), hexColor(c.highContrastDark));
        // An appearance that matches none of the candidates draws the light value.
        EXPECT_EQ(c.token().resolve(DSAppearance::unmatched()), hexColor(c.light));
    }
}

TEST_F(DSColorsTest, PaletteFillPairsCarryTheLightSeverityValueInBothAppearances) {
    // A fill keeps the light severity colour in dark as well. In the token table critical goes
    // from 0xB91C32 to 0xFF9DAB, while criticalFill stays at 0xB91C32.
    EXPECT_EQ(DesignPalette::criticalFill, (DesignPalette::Pair{DesignPalette::critical.light, DesignPalette::critical.light}));
    EXPECT_EQ(DesignPalette::infoFill.dark, DesignPalette::info.light);
    EXPECT_EQ(DesignPalette::accentFill.light, DesignPalette::accentContent.light);
    // The light halves were just found equal, so this inequality rests on the dark halves.
    EXPECT_NE(DesignPalette::accentFill, DesignPalette::accentContent);
    EXPECT_EQ(DesignPalette::sidebarStops, (std::array<std::uint32_t, 3>{0x3D266C, 0x25193F, 0x332269}));
}

TEST_F(DSColorsTest, HexIgnoresTheTopByteAndTintedOnlyChangesOpacity) {
    EXPECT_EQ(DSColor::hex(0xFF18152E).resolved(), DSColor::hex(0x18152E).resolved());
    // The top byte is zero here, so taking it for an alpha would give an invisible colour; the
    // result has to be opaque.
    EXPECT_EQ(DSColor::hex(0x18152E).resolved().alpha(), 255);
    const QColor washed = DSColors::critical().tinted(0.15).resolve(DSAppearance::dark());
    // rgb() reports an opaque alpha byte whatever the colour's opacity, so that byte is masked off
    // first. What remains is critical's dark value, untouched by the tint.
    EXPECT_EQ(washed.rgb() & 0xFFFFFF, 0xFF9DABu);
    // The tolerance leaves room for rounding: in eight bits, 0.15 becomes 38 of 255, or about
    // 0.149.
    EXPECT_NEAR(washed.alphaF(), 0.15, 0.01);
}

TEST_F(DSColorsTest, ColoursFollowTheAppWideAppearanceAndWidgetsPinnedToOne) {
    QWidget sidebar;
    auto* child = new QWidget(&sidebar);
    QWidget other;
    // Only the parent is pinned. The child has no appearance of its own and must find the dark one
    // through its parent, while the other widget follows the app, which is still light.
    DSEnvironment::setWidgetAppearance(&sidebar, DSAppearance::dark());
    EXPECT_EQ(DSColors::surface().resolve(child), hexColor(0x1B2030));
    EXPECT_EQ(DSColors::surface().resolve(&other), hexColor(0xFFFFFF));
    DSEnvironment::shared().setAppearanceOverride(DSAppearance::dark());
    EXPECT_EQ(DSColors::canvas().resolved(), hexColor(0x111521));
    EXPECT_EQ(DSColors::surface().resolve(&other), hexColor(0x1B2030));
    // The pin is lifted and the app is set to light together: with the app still dark, the child
    // would show 0x1B2030 whether or not the pin was gone.
    DSEnvironment::setWidgetAppearance(&sidebar, std::nullopt);
    DSEnvironment::shared().setAppearanceOverride(DSAppearance::light());
    EXPECT_EQ(DSColors::surface().resolve(child), hexColor(0xFFFFFF));
}

TEST_F(DSColorsTest, GradientsRunBetweenTheirUnitPoints) {
    // The sides differ so that mixing up width and height would show. Unit points scale with the
    // rectangle: (0.1, 0) lands on (20, 0) and (0.9, 1) on (180, 100).
    const QRectF rect(0, 0, 200, 100);
    const QLinearGradient sidebar = DSColors::sidebarGradient().resolve(rect, DSAppearance::dark());
    EXPECT_EQ(sidebar.start(), QPointF(20, 0));
    EXPECT_EQ(sidebar.finalStop(), QPointF(180, 100));
    // This is an assertion because the next lines index the middle stop.
    ASSERT_EQ(sidebar.stops().size(), 3);
    EXPECT_EQ(sidebar.stops()[1].first, 0.5);
    EXPECT_EQ(sidebar.stops()[1].second, hexColor(0x25193F));

    const QLinearGradient selection = DSColors::sidebarSelection().resolve(rect, DSAppearance::light());
    EXPECT_EQ(selection.start(), QPointF(100, 0));
    EXPECT_EQ(selection.finalStop(), QPointF(100, 100));
    EXPECT_EQ(selection.stops().front().second, hexColor(0x8439E2));
    EXPECT_EQ(selection.stops().back().second, hexColor(0x6122C8));

    const QLinearGradient accent = DSColors::accentGradient().resolve(rect, DSAppearance::dark());
    EXPECT_EQ(accent.start(), QPointF(0, 0));
    EXPECT_EQ(accent.finalStop(), QPointF(200, 100));
    // The ends match the dark values of accent and accentSecondary in the token table, so the
    // gradient has to honour the appearance passed in.
    EXPECT_EQ(accent.stops().front().second, hexColor(0x7C3AED));
    EXPECT_EQ(accent.stops().back().second, hexColor(0xB994FF));
}

TEST_F(DSColorsTest, BestMatchFallsBackFromIncreasedContrastToTheOrdinaryAppearance) {
    using N = DSAppearanceName;
    // The dark candidate comes first in both of these calls, yet the light appearance picks aqua,
    // so the choice does not simply follow the list order.
    EXPECT_EQ(DSAppearance::highContrastDark().bestMatch({N::darkAqua, N::aqua}), N::darkAqua);
    EXPECT_EQ(DSAppearance::highContrastLight().bestMatch({N::darkAqua, N::aqua}), N::aqua);
    // The fallback does not run backwards: an ordinary appearance accepts no increased-contrast
    // candidate, and the empty result says that none fits.
    EXPECT_EQ(DSAppearance::dark().bestMatch({N::highContrastDarkAqua, N::highContrastAqua}), std::nullopt);
    EXPECT_EQ(DSAppearance::unmatched().bestMatch({N::darkAqua, N::aqua}), std::nullopt);
}

}  // namespace
}  // namespace quorrin::test
