#pragma once
// Outlined button look for push buttons: 12-point semibold label in the primary text colour,
// 13 points of padding on each side, at least 36 points high, on a rounded face (radius 9)
// of the surface colour (the muted surface while pressed) with a 1-point border. A disabled
// button keeps its face and writes its label in the tertiary text colour, so it does not
// look pressable; a button with a menu shows no menu indicator.
// Apply with DSOutlineButtonStyle::apply(button).
#include <QProxyStyle>

class QAbstractButton;

namespace quorrin {

class DSOutlineButtonStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 13;
    // Between the icon and the text.
    static constexpr int kIconGap = 6;
    static constexpr int kMinimumHeight = 36;
    static constexpr double kCornerRadius = 9;

    static DSOutlineButtonStyle& shared();
    static void apply(QAbstractButton* button);
    static QFont labelFont();

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;

private:
    DSOutlineButtonStyle();
};

}  // namespace quorrin
