/*
 * Builds the frame and refresh control that screens place their content in. The page helper nests
 * a scroll area, a transparent holder and a width-limited column, then hands back the column's
 * layout for the caller to fill. The button draws its symbol and text as child widgets rather than
 * through QPushButton's own icon and text, so its loading state is a switch between two stacked
 * pages and its size comes from its layout.
 */
#include "app/Features/Dashboard/ScreenParts.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"

namespace quorrin {

QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy mode, which moves without
    // showing a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 8);
    spinner->setAccessibleName(localizedText("Chargement…"));
    return spinner;
}

QVBoxLayout* scrollScreenPage(QWidget* screen, const QString& titleKey, int maximumWidth, int spacing,
                              QScrollArea** scroll) {
    screen->setWindowTitle(localizedText(titleKey.toStdString()));
    // Filled with the application palette's window colour: the canvas of the current appearance.
    screen->setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* area = new QScrollArea(screen);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
    outer->addWidget(area);
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(holder);
    centring->setContentsMargins(0, 0, 0, 0);
    auto* page = new QWidget(holder);
    page->setMaximumWidth(maximumWidth);
    // The page alone has a stretch factor, so it takes the width first; past its maximum the rest
    // is split between both sides. With a maximum of 1000 in a 1200 wide area, 100 is left on each
    // side.
    centring->addStretch(0);
    centring->addWidget(page, 1);
    centring->addStretch(0);
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(28, 28, 28, 28);
    stack->setSpacing(spacing);
    stack->setAlignment(Qt::AlignTop);
    dsSetScrollContent(area, holder);
    if (scroll) *scroll = area;
    return stack;
}

RefreshButton::RefreshButton(QWidget* parent) : QPushButton(parent) {
    setAutoDefault(false);
    DSOutlineButtonStyle::apply(this);
    setAccessibleName(localizedText("Actualiser"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DSOutlineButtonStyle::kHorizontalPadding, 0, DSOutlineButtonStyle::kHorizontalPadding, 0);
    row->setSpacing(8);
    icon_ = new QStackedWidget(this);
    auto* symbol = new DSSymbolView(QStringLiteral("arrow.clockwise"), DSIcon::small(), DSColors::textPrimary(), icon_);
    accessibilityHidden(symbol);
    // The order of insertion matters: the symbol is page 0 and the spinner page 1, the indexes
    // that setLoading() and showsSpinner() use.
    icon_->addWidget(symbol);
    icon_->addWidget(smallSpinner(icon_));
    icon_->setFixedSize(16, 16);
    // Clicks on the icon must reach the button underneath, as must those on the text below.
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* text = new DSLabel(localizedText("Actualiser"), DSOutlineButtonStyle::labelFont(), DSColors::textPrimary(), this);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(text, 0, Qt::AlignVCenter);
}

void RefreshButton::setLoading(bool loading) {
    loading_ = loading;
    icon_->setCurrentIndex(loading ? 1 : 0);
    setEnabled(!loading);
}

bool RefreshButton::showsSpinner() const { return icon_->currentIndex() == 1; }

// QPushButton's own hint would measure its text and icon, which are unset here, so the row's
// layout is measured instead and its height raised to the style's minimum.
QSize RefreshButton::sizeHint() const {
    const QSize inner = layout() ? layout()->sizeHint() : QSize();
    return {inner.width(), std::max(inner.height(), DSOutlineButtonStyle::kMinimumHeight)};
}

}  // namespace quorrin
