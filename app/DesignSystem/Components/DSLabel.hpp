#pragma once
// A text drawn in a design-system colour, resolved each time it is drawn. Plain text wraps
// when word wrap is on; a one-line text may shrink down to a minimum scale factor before it
// is elided. Rich text (the banner's run) is drawn with the same colour.
#include <QLabel>

#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

class DSLabel : public QLabel {
    Q_OBJECT
public:
    DSLabel(const QString& text, const QFont& font, DSColor color, QWidget* parent = nullptr);

    void setColor(DSColor color);
    const DSColor& color() const { return color_; }
    // One line only: below its natural width the text shrinks down to `factor` of its
    // size, then is elided (1 = no shrinking).
    void setMinimumScaleFactor(double factor);
    // The font actually drawn for the current width (shrunk when needed).
    QFont drawnFont() const;
    // Whether the drawn text is elided at the current width.
    bool isElided() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DSColor color_;
    double minimumScale_ = 1.0;
};

}  // namespace quorrin
