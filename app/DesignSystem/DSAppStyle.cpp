/*
 * Paints line edits, combo boxes and scroll bars with the design system's colours and hands the
 * rest to the Fusion style it wraps. Line edits and combo boxes share one face, whose fill and
 * border follow the option's focus and enabled flags. For scroll bars, pixelMetric() supplies the
 * sizes, subControlRect() turns them into the handle and page areas, and drawComplexControl()
 * paints the handle from that same geometry, so what is drawn matches what the mouse hits. The
 * combo box's extra width and its shifted text area use one constant and have to change together.
 */
#include "app/DesignSystem/DSAppStyle.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSSymbol.hpp"
#include "app/DesignSystem/DSTypography.hpp"

namespace quorrin {

namespace {

// The pen is centred on the outline, so the rectangle shrinks by half the stroke to keep the
// border inside: a width of 1.5 insets by 0.75. The painter's state is restored for the caller.
void roundedFace(QPainter& p, const QRectF& rect, const QColor& fill, const QColor& border, double width = 1) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double inset = width / 2;
    p.setPen(QPen(border, width));
    p.setBrush(fill);
    p.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), DSAppStyle::kCornerRadius, DSAppStyle::kCornerRadius);
    p.restore();
}

// The field's or list's face: the surface, its border strong, the accent while focused.
void controlFace(QPainter& p, const QStyleOption& option, const QWidget* widget) {
    // Focus is tested first when the border is chosen, so it decides both the colour and the
    // heavier 1.5 stroke; the enabled flag matters only without it.
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    const bool enabled = option.state.testFlag(QStyle::State_Enabled);
    QColor fill = DSColors::surface().resolve(widget);
    if (!enabled) fill = DSColors::surfaceMuted().resolve(widget);
    // Disabled, its edge is the faint border: a choice that cannot be made does not stand out.
    roundedFace(p, QRectF(option.rect), fill,
                focused   ? DSColors::accent().resolve(widget)
                : enabled ? DSColors::borderStrong().resolve(widget)
                          : DSColors::border().resolve(widget),
                focused ? 1.5 : 1);
}

}  // namespace

// QProxyStyle takes ownership of the Fusion style passed to it.
DSAppStyle::DSAppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void DSAppStyle::install() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast gives null when there is no application or it is one without widgets, which has no
    // style to set. The second test makes a repeated call leave the installed style in place.
    // QApplication takes ownership of the new one.
    if (!app || qobject_cast<DSAppStyle*>(QApplication::style())) return;
    QApplication::setStyle(new DSAppStyle);
}

void DSAppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    switch (element) {
        case PE_PanelLineEdit:
            // A field inside a drop-down list is drawn by the list's face.
            if (widget && qobject_cast<const QWidget*>(widget->parentWidget()) &&
                widget->parentWidget()->inherits("QComboBox"))
                return;
            controlFace(*painter, *option, widget);
            return;
        case PE_FrameLineEdit:
            return;  // drawn with the panel
        default: QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void DSAppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (control == CC_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        // An option of another type lacks the combo box fields, so the base style handles it.
        if (!combo) return QProxyStyle::drawComplexControl(control, option, painter, widget);
        controlFace(*painter, *option, widget);
        // Only the edit field is moved by subControlRect(), so this is Fusion's own arrow area;
        // the chevron is centred in it at its natural size.
        const QRect arrow = subControlRect(CC_ComboBox, option, SC_ComboBoxArrow, widget);
        const QColor ink = (option->state.testFlag(State_Enabled) ? DSColors::textSecondary() : DSColors::textTertiary())
                               .resolve(widget);
        const QSizeF symbol = DSSymbol::size(DSIcon::small());
        DSSymbol::paint(*painter,
                        QRectF(arrow.center().x() - symbol.width() / 2.0, arrow.center().y() - symbol.height() / 2.0,
                               symbol.width(), symbol.height()),
                        QStringLiteral("chevron.down"), DSIcon::small(), ink);
        return;
    }
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
        // Antialiasing, pen and brush change below, so the state is saved here and restored on the
        // way out, also when no handle is drawn.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect slider = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
        // With nothing to scroll, maximum equals minimum and the bar stays empty. No groove is
        // painted in either case.
        if (slider.isValid() && bar->maximum > bar->minimum) {
            const bool active = option->state.testFlag(State_MouseOver) || option->state.testFlag(State_Sunken);
            QColor handle = DSColors::textTertiary().resolve(widget);
            // The handle is more opaque while hovered or pressed.
            handle.setAlphaF(active ? 0.75 : 0.5);
            const bool vertical = bar->orientation == Qt::Vertical;
            // The handle is inset by 3 on each side across the bar and by 1 at each end along it.
            // With the extent of 11 that leaves a thickness of 5 and a radius of 2.5, which makes
            // the ends fully round.
            const QRectF face = QRectF(slider).adjusted(vertical ? 3 : 1, vertical ? 1 : 3, vertical ? -3 : -1,
                                                        vertical ? -1 : -3);
            const double radius = (vertical ? face.width() : face.height()) / 2.0;
            painter->setPen(Qt::NoPen);
            painter->setBrush(handle);
            painter->drawRoundedRect(face, radius, radius);
        }
        painter->restore();
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QSize DSAppStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
    QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Adds back the room that subControlRect() takes from the edit field, so the text inset does
    // not shorten the longest entry.
    if (type == CT_ComboBox) out.rwidth() += kComboTextInset;
    return out;
}

int DSAppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // The extent is the bar's thickness; the minimum of 28 is the handle's length along the bar
    // and is read again by subControlRect().
    if (metric == PM_ScrollBarExtent) return kScrollBarExtent;
    if (metric == PM_ScrollBarSliderMin) return 28;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QRect DSAppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
    // No arrow buttons: the groove, and so the handle's travel, is the whole bar.
    if (control == CC_ScrollBar) {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!bar) return QProxyStyle::subControlRect(control, option, sub, widget);
        const QRect whole = bar->rect;
        const bool vertical = bar->orientation == Qt::Vertical;
        const int length = vertical ? whole.height() : whole.width();
        switch (sub) {
            case SC_ScrollBarAddLine:
            // Empty rectangles, so there is no line button to draw or to hit.
            case SC_ScrollBarSubLine: return {};
            case SC_ScrollBarGroove: return whole;
            // The three areas divide the bar's length without gap or overlap. With a length of
            // 200, a range of 0 to 300 and a page step of 100, the handle is 100 * 200 / 400 = 50
            // long. At position 150 it starts at 75, so the page before covers 0 to 74, the handle
            // 75 to 124 and the page after 125 to 199.
            case SC_ScrollBarSlider:
            case SC_ScrollBarAddPage:
            case SC_ScrollBarSubPage: {
                const int range = bar->maximum - bar->minimum;
                // With an empty range the handle fills the whole bar.
                int handle = length;
                // The product is computed in 64 bits, because a large page step times the length
                // can overflow an int.
                if (range > 0)
                    handle = std::max(pixelMetric(PM_ScrollBarSliderMin, option, widget),
                                      static_cast<int>(static_cast<qint64>(bar->pageStep) * length /
                                                       (range + bar->pageStep)));
                // On a bar shorter than the minimum handle this cap keeps length - handle, the
                // travel passed below, from going negative.
                handle = std::min(handle, length);
                // upsideDown reverses the direction, so the minimum then lies at the far end.
                const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition,
                                                          length - handle, bar->upsideDown);
                QRect slider = vertical ? QRect(whole.left(), whole.top() + start, whole.width(), handle)
                                        : QRect(whole.left() + start, whole.top(), handle, whole.height());
                if (sub == SC_ScrollBarSlider) return slider;
                if (sub == SC_ScrollBarSubPage)
                    return vertical ? QRect(whole.left(), whole.top(), whole.width(), start)
                                    : QRect(whole.left(), whole.top(), start, whole.height());
                // QRect's bottom() and right() are the last pixel inside, hence the + 1 for the
                // start and the plain difference for the size.
                return vertical ? QRect(whole.left(), slider.bottom() + 1, whole.width(), whole.bottom() - slider.bottom())
                                : QRect(slider.right() + 1, whole.top(), whole.right() - slider.right(), whole.height());
            }
            default: break;
        }
    }
    // The drop-down's text stands clear of its rounded edge, as a field's does.
    if (control == CC_ComboBox && sub == SC_ComboBoxEditField)
        return QProxyStyle::subControlRect(control, option, sub, widget).adjusted(kComboTextInset, 0, 0, 0);
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

}  // namespace quorrin
