/*
 * Draws the design system's cards, headers, banners and outline buttons off screen, then checks
 * their geometry, fonts, accessibility and single pixels. Most cases build a widget, pass it to
 * render() at a chosen size, and only then read positions, since the layout has settled by that
 * point. Where a widget's own height matters, a host with a stretch below it takes up the spare
 * room. The appearance and the translation table are shared by the whole process, so a case that
 * needs them sets them before building its widget.
 */
#include <QAccessible>
#include <QPushButton>
#include <QVBoxLayout>

#include "DSTestSupport.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"

namespace quorrin::test {
namespace {

using DSCardsTest = DSTest;

// Returned without a parent: the card it is given to takes it in as a child, which is why its
// geometry is later read in the card's coordinates.
QWidget* fixedContent(int w, int h) {
    auto* content = new QWidget();
    content->setFixedSize(w, h);
    return content;
}

TEST_F(DSCardsTest, CardInsetsItsContentAndFillsTheOfferedWidth) {
    for (int padding : {16, 24}) {
        QWidget host;
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget* content = fixedContent(50, 20);
        // 16 goes through the constructor without a padding argument, so the default value is
        // checked as well.
        DSCard* made = padding == 16 ? new DSCard(content) : new DSCard(content, padding);
        layout->addWidget(made);
        // Without the stretch the card could be pulled to the host's 200 pixels. With it, the
        // height is the content plus both insets: 20 + 2 * 16 = 52, then 20 + 2 * 24 = 68.
        layout->addStretch(1);
        render(host, QSize(300, 200));
        EXPECT_EQ(made->width(), 300);
        EXPECT_EQ(made->height(), 20 + 2 * padding);
        EXPECT_EQ(content->geometry(), QRect(padding, padding, 50, 20));  // leading edge
    }
}

TEST_F(DSCardsTest, CardDrawsTheSurfaceInsideItsBorder) {
    DSEnvironment::shared().setAppearanceOverride(DSAppearance::dark());
    DSCard card(fixedContent(10, 10));
    const QImage image = render(card, QSize(120, 80));
    EXPECT_EQ(image.pixelColor(60, 40), hexColor(0x1B2030));
    // The border pixel is allowed a small difference, while the surface in the middle must be
    // exact.
    EXPECT_TRUE(near(image.pixelColor(60, 0), hexColor(0x343D52), 10));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);  // rounded corner
}

TEST_F(DSCardsTest, PageHeaderKeepsRoomForItsTrailingControls) {
    DSPageHeader bare("Activité & alertes");
    EXPECT_EQ(bare.subtitleLabel(), nullptr);
    EXPECT_EQ(bare.titleLabel()->text(), "Activité & alertes");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(bare.titleLabel())->role(), QAccessible::Heading);
    // Even with nothing at the trailing end, the header asks for 32 pixels more than its title.
    EXPECT_EQ(bare.sizeHint().width(), bare.titleLabel()->sizeHint().width() + 16 + 16);

    auto* button = new QPushButton("Exporter");
    DSPageHeader header("Activité & alertes", QString("Tout ce qui a été observé"), button);
    ASSERT_NE(header.subtitleLabel(), nullptr);
    EXPECT_EQ(header.subtitleLabel()->font().pixelSize(), 13);
    EXPECT_NEAR(header.titleLabel()->font().letterSpacing(), -0.6, 0.01);
    // The type matters as much as the number: -0.6 is a distance in pixels here, where the
    // percentage type would read it as a share of the normal spacing.
    EXPECT_EQ(header.titleLabel()->font().letterSpacingType(), QFont::AbsoluteSpacing);
    render(header, QSize(600, header.sizeHint().height()));
    EXPECT_EQ(button->y(), 3);
    // QRect::right() is the last pixel inside, so 599 is flush with the edge of a 600-wide header.
    EXPECT_EQ(button->geometry().right(), 599);
    // bottom() is also the last pixel inside, hence the extra 1: a title ending on row 19 and a
    // subtitle starting on row 27 leave 27 - 19 - 1 = 7 free rows.
    EXPECT_EQ(header.subtitleLabel()->y() - header.titleLabel()->geometry().bottom() - 1, 7);
}

TEST_F(DSCardsTest, SectionHeaderPushesItsTitleToTheLeadingEdge) {
    DSSectionHeader header("Règles", QString("Actives"));
    render(header, QSize(400, header.sizeHint().height()));
    EXPECT_EQ(header.titleLabel()->x(), 0);
    EXPECT_EQ(header.titleLabel()->font().pixelSize(), 15);
    EXPECT_EQ(header.subtitleLabel()->font().pixelSize(), 11);
    EXPECT_EQ(header.subtitleLabel()->y() - header.titleLabel()->geometry().bottom() - 1, 2);

    Localized::setTable({{"Règles", "Rules"}});
    DSSectionHeader translated("Règles");
    EXPECT_EQ(translated.titleLabel()->text(), "Rules");
}

TEST_F(DSCardsTest, BannerShowsTheKindsGlyphTitleAndMessageAsOneElement) {
    DSBanner banner(DSStatusKind::critical, std::nullopt, "Protection inactive");
    EXPECT_EQ(banner.iconView()->name(), "exclamationmark.octagon.fill");
    // Title and message are joined by a space, which stays when there is no message.
    EXPECT_EQ(banner.plainText(), "Protection inactive ");
    const auto* element = QAccessible::queryAccessibleInterface(&banner);
    EXPECT_EQ(element->text(QAccessible::Name), "Protection inactive ");
    // No children are exposed, so a screen reader meets the banner as one element, read by the
    // name above.
    EXPECT_EQ(element->childCount(), 0);

    DSBanner custom(DSStatusKind::info, QString("sparkles"), "Titre", QString("message <b>brut</b>"));
    EXPECT_EQ(custom.iconView()->name(), "sparkles");
    EXPECT_EQ(custom.plainText(), "Titre message <b>brut</b>");
    EXPECT_TRUE(custom.textLabel()->text().contains("&lt;b&gt;brut"));  // shown as typed, not as markup
}

TEST_F(DSCardsTest, BannerWrapsALongMessageAndKeepsTheActionAtTheRightEnd) {
    const QString message = QString("Le service ne répond plus. ").repeated(12);
    auto* action = new QPushButton("Réparer");
    DSBanner banner(DSStatusKind::warning, std::nullopt, "Service", message, action);
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&banner);
    layout->addStretch(1);
    render(host, QSize(900, 600));
    // The same banner is laid out twice, so its height at 900 has to be kept before the narrower
    // render changes it.
    const int wide = banner.height();
    render(host, QSize(400, 600));
    EXPECT_GT(banner.height(), wide);
    // 16 is the inset and 1 comes from right() being inclusive: in a banner 400 wide the button
    // ends at 383.
    EXPECT_EQ(action->geometry().right(), banner.width() - 16 - 1);
    EXPECT_EQ(action->y(), 13);
    // The layout made the banner a child of the host, which is destroyed first, being declared
    // later. Still attached, the banner would be deleted by the host although it lives on the
    // stack.
    banner.setParent(nullptr);
}

TEST_F(DSCardsTest, BannerColoursFollowTheKind) {
    for (DSStatusKind kind : {DSStatusKind::warning, DSStatusKind::critical}) {
        DSBanner banner(kind, std::nullopt, "Titre");
        const QImage image = render(banner, QSize(300, 60));
        // The short title leaves the middle of the banner bare, so this pixel is pure background.
        EXPECT_EQ(image.pixelColor(150, 30), background(kind).resolved());
        EXPECT_EQ(banner.textLabel()->color().resolved(), color(kind).resolved());
    }
}

TEST_F(DSCardsTest, OutlineButtonIsAtLeast36HighAndShowsTheMutedSurfaceWhilePressed) {
    QPushButton button("OK");
    DSOutlineButtonStyle::apply(&button);
    EXPECT_EQ(button.font().pixelSize(), 12);
    EXPECT_EQ(button.font().weight(), QFont::DemiBold);
    const QSize hint = button.sizeHint();
    EXPECT_GE(hint.height(), 36);
    EXPECT_GE(hint.width(), QFontMetrics(button.font()).horizontalAdvance("OK") + 26);

    const QImage normal = render(button);
    // Row 4 lies above the text, so the surface is sampled and not a letter.
    EXPECT_EQ(normal.pixelColor(hint.width() / 2, 4), hexColor(0xFFFFFF));
    // setDown() shows the pressed look without a mouse event and without emitting pressed().
    button.setDown(true);
    const QImage pressed = render(button);
    EXPECT_EQ(pressed.pixelColor(hint.width() / 2, 4), hexColor(0xF0EEF8));
}

}  // namespace
}  // namespace quorrin::test
