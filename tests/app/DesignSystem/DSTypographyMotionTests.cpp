/*
 * Tests the font tokens and the motion helpers. The typography tests read sizes, weights and glyph
 * widths from the shared fonts. The motion tests follow two paths: motionSafeWithAnimation, which
 * runs a body while DSTransaction::current() holds the animation, and MotionSafeAnimation, which
 * moves a presented value towards a target. Both drop the animation when motion is reduced or when
 * none is given, and the result must still arrive.
 */
#include <QFontInfo>
#include <QFontMetricsF>

#include <stdexcept>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/DSMotion.hpp"
#include "app/DesignSystem/DSTypography.hpp"

namespace quorrin::test {
namespace {

using DSTypographyTest = DSTest;

TEST_F(DSTypographyTest, FontTokensHaveTheirSizesAndWeights) {
    struct Case {
        const char* name;
        // Held by reference, so the checks read the shared token itself and not a copy.
        const QFont& font;
        int size;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {"metric", DSTypography::metric(), 30, QFont::DemiBold},
        {"pageTitle", DSTypography::pageTitle(), 28, QFont::DemiBold},
        {"sectionTitle", DSTypography::sectionTitle(), 17, QFont::DemiBold},
        {"title", DSTypography::title(), 22, QFont::DemiBold},
        {"heading", DSTypography::heading(), 15, QFont::DemiBold},
        {"body", DSTypography::body(), 13, QFont::Normal},
        {"bodyEmphasized", DSTypography::bodyEmphasized(), 13, QFont::Medium},
        {"caption", DSTypography::caption(), 11, QFont::Normal},
        {"captionEmphasized", DSTypography::captionEmphasized(), 11, QFont::DemiBold},
        {"mono", DSTypography::mono(), 12, QFont::Normal},
        {"icon badge", DSIcon::badge(), 10, QFont::Normal},
        {"icon small", DSIcon::small(), 12, QFont::Normal},
        {"icon regular", DSIcon::regular(), 14, QFont::Normal},
        {"icon large", DSIcon::large(), 16, QFont::Normal},
        {"icon title", DSIcon::title(), 22, QFont::Normal},
        {"icon header", DSIcon::header(), 26, QFont::Normal},
        {"icon illustration", DSIcon::illustration(), 40, QFont::Normal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // QFont::pixelSize() returns -1 for a font sized in points, so this also checks that the
        // tokens are set in pixels.
        EXPECT_EQ(c.font.pixelSize(), c.size);
        EXPECT_EQ(c.font.weight(), c.weight);
    }
    EXPECT_EQ(&DSTypography::body(), &DSTypography::body());  // built once
}

TEST_F(DSTypographyTest, MetricDigitsHaveEqualWidthAndMonoIsFixedPitch) {
    const QFontMetricsF metrics(DSTypography::metric());
    const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
    // With equal advances a figure keeps its width when its digits change, for instance from 11 to
    // 48.
    for (char d = '1'; d <= '9'; ++d) EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(d)), zero) << d;
    // QFontInfo describes the font that was really matched, so a proportional substitute for the
    // requested family would fail here.
    EXPECT_TRUE(QFontInfo(DSTypography::mono()).fixedPitch());
}

using DSMotionTest = DSTest;

TEST_F(DSMotionTest, WithAnimationRunsTheBodyOnceInsideTheTransactionUnlessMotionIsReduced) {
    int runs = 0;
    std::optional<DSAnimation> seen;
    const int result = motionSafeWithAnimation(false, DSAnimation::easeOut(0.2), [&] {
        ++runs;
        seen = DSTransaction::current();
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(runs, 1);
    // Stops the test when the body saw no animation, because the next line reads through the
    // optional.
    ASSERT_TRUE(seen);
    EXPECT_DOUBLE_EQ(seen->duration, 0.2);
    EXPECT_FALSE(DSTransaction::current());

    // Two separate reasons for no animation: motion reduced with an animation given, and motion
    // allowed with none given.
    for (auto [reduce, animation] : {std::pair{true, std::optional(DSAnimation::easeOut(0.2))},
                                     std::pair{false, std::optional<DSAnimation>()}}) {
        runs = 0;
        const auto text = motionSafeWithAnimation(reduce, animation, [&] {
            ++runs;
            // On the first pass seen still holds the 0.2 second animation from above, so it ends
            // up empty only if the body ran and found no transaction.
            seen = DSTransaction::current();
            return std::string("fait");
        });
        EXPECT_EQ(text, "fait");
        EXPECT_EQ(runs, 1);
        EXPECT_FALSE(seen);
    }
}

TEST_F(DSMotionTest, WithAnimationLetsTheBodysErrorPassAndEndsTheTransaction) {
    // The return type is spelled out because a lambda that only throws would be deduced as
    // returning void. The transaction has to end during unwinding, or later code would still find
    // an animation in force.
    EXPECT_THROW(motionSafeWithAnimation(false, DSAnimation::linear(1), []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_FALSE(DSTransaction::current());
}

TEST_F(DSMotionTest, WatchedValueAnimatesUnlessMotionIsReducedOrThereIsNoAnimation) {
    MotionSafeAnimation animated(DSAnimation::spring(0.6, 0.7), 0.3);
    animated.setValue(0.8);
    EXPECT_TRUE(animated.isAnimating());
    // value() is the target and changes at once; presented() is what is drawn and starts from the
    // old 0.3.
    EXPECT_DOUBLE_EQ(animated.value(), 0.8);
    EXPECT_NEAR(animated.presented(), 0.3, 1e-9);

    DSEnvironment::shared().setReduceMotion(true);
    MotionSafeAnimation reduced(DSAnimation::spring(0.6, 0.7), 0.3);
    reduced.setValue(0.8);
    EXPECT_FALSE(reduced.isAnimating());
    EXPECT_DOUBLE_EQ(reduced.presented(), 0.8);

    // Motion has to be allowed again, so that the missing animation is the only reason left for
    // the jump to 0.8.
    DSEnvironment::shared().setReduceMotion(false);
    MotionSafeAnimation none(std::nullopt, 0.3);
    none.setValue(0.8);
    EXPECT_FALSE(none.isAnimating());
    EXPECT_DOUBLE_EQ(none.presented(), 0.8);
}

TEST_F(DSMotionTest, SpringSettlesOnItsTarget) {
    const DSAnimation spring = DSAnimation::spring(0.6, 0.7);
    // at() takes the fraction of the duration, from 0 to 1, and both ends are exact. The check at
    // 0.99 makes sure that the curve is already close to the target and does not jump there at the
    // last step.
    EXPECT_DOUBLE_EQ(spring.at(0), 0);
    EXPECT_DOUBLE_EQ(spring.at(1), 1);
    EXPECT_NEAR(spring.at(0.99), 1.0, 0.01);
    double peak = 0;
    // Samples the curve at 101 points. The peak must pass the target, yet by less than a tenth of
    // the distance.
    for (int i = 0; i <= 100; ++i) peak = std::max(peak, spring.at(i / 100.0));
    EXPECT_GT(peak, 1.0);  // an underdamped spring overshoots a little
    EXPECT_LT(peak, 1.1);
}

}  // namespace
}  // namespace quorrin::test
