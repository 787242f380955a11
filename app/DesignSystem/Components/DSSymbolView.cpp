/*
 * Paints one named symbol across the widget's rectangle, with the size taken from the widget's
 * font and the colour resolved at each paint.
 */
#include "app/DesignSystem/Components/DSSymbolView.hpp"

#include <QPainter>

#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSSymbol.hpp"

namespace quorrin {

DSSymbolView::DSSymbolView(const QString& name, const QFont& font, DSColor color, QWidget* parent)
    : QWidget(parent), name_(name), color_(std::move(color)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    accessibilityHidden(this);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

// A repaint is enough here: sizeHint() depends on the font alone, so another name leaves the
// layout as it is.
void DSSymbolView::setName(const QString& name) {
    name_ = name;
    update();
}

void DSSymbolView::setColor(DSColor color) {
    color_ = std::move(color);
    update();
}

QSize DSSymbolView::sizeHint() const { return DSSymbol::size(font()); }

void DSSymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    DSSymbol::paint(p, QRectF(rect()), name_, font(), color_.resolve(this));
}

}  // namespace quorrin
