/*
 * Draws a rounded surface with a faint shadow and wraps one content widget in padding. The
 * painting helpers are free functions so that other components can draw the same face. The shadow
 * must be painted before the face, which covers all of it but the strip showing below.
 */
#include "app/DesignSystem/Components/DSCard.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

// Leaves one unit at the bottom for the shadow: a widget 100 high has a face 99 high, and the
// shadow, the same shape moved down by 1, ends at 100.
QRectF dsFaceRect(const QRectF& rect) { return rect.adjusted(0, 0, 0, -1); }

void paintDSShadowedFace(QPainter& p, const QRectF& rect, double radius) {
    QColor shadow = DSColor::hexColor(0x18152E);
    shadow.setAlphaF(0.04f);
    QPainterPath under;
    under.addRoundedRect(dsFaceRect(rect).translated(0, 1), radius, radius);
    p.fillPath(under, shadow);
}

void paintDSRoundedFace(QPainter& p, const QRectF& rect, double radius, const QBrush& fill, const QColor& border) {
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    p.fillPath(shape, fill);
    QPainterPath edge;
    // A pen 1 wide is centred on its path, so the inset of 0.5 keeps the whole stroke inside the
    // rectangle; the radius shrinks as much to keep the corners parallel.
    edge.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    p.strokePath(edge, QPen(border, 1));
}

DSCard::DSCard(QWidget* content, int padding, QWidget* parent) : QWidget(parent), content_(content), padding_(padding) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    if (content) {
        // The content spans the card's width (its own maximum aside); it keeps to the top
        // when the card is taller than it and it does not grow vertically itself.
        // Content of a fixed width stays at the leading edge.
        const bool growsVertically = content->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag;
        const bool growsHorizontally = content->sizePolicy().horizontalPolicy() & QSizePolicy::GrowFlag;
        // An empty alignment lets the content fill its cell, while a set one holds it to its
        // preferred size in that direction.
        Qt::Alignment alignment = growsVertically ? Qt::Alignment() : Qt::AlignTop;
        if (!growsHorizontally) alignment |= Qt::AlignLeft;
        layout->addWidget(content, 0, alignment);
        // The card takes over the content's vertical behaviour, so expanding content makes an
        // expanding card, and wrapping content keeps its height tied to its width.
        policy.setVerticalPolicy(content->sizePolicy().verticalPolicy());
        policy.setHeightForWidth(content->sizePolicy().hasHeightForWidth() || content->hasHeightForWidth());
    }
    setSizePolicy(policy);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DSCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintDSShadowedFace(p, QRectF(rect()), kCornerRadius);
    paintDSRoundedFace(p, dsFaceRect(QRectF(rect())), kCornerRadius, DSColors::surface().resolve(this),
                       DSColors::border().resolve(this));
}

}  // namespace quorrin
