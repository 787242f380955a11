#pragma once
// The look of the toolkit's own controls wherever the app uses them (drop-down lists, text
// fields, scroll bars), drawn like the design system's components: rounded faces of the
// surface colour with the strong border, the accent around the focused field, a chevron
// in place of the drop-down arrow, and slim scroll bars with a rounded handle and no arrow
// buttons. Everything else is the Fusion style's. Colours are resolved at each paint, so a
// change of appearance needs no restyling.
#include <QProxyStyle>

namespace quorrin {

class DSAppStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 7;
    static constexpr int kScrollBarExtent = 11;
    // Room between a drop-down's rounded edge and its text.
    static constexpr int kComboTextInset = 6;

    DSAppStyle();

    // Installs the style for the whole application, once; a no-op without widgets.
    static void install();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
};

}  // namespace quorrin
