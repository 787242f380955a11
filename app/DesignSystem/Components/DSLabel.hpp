#pragma once
// A text drawn in a design-system colour, resolved each time it is drawn. Plain text wraps
// when word wrap is on; a one-line text may shrink down to a minimum scale factor before it
// is elided (at the end, or in the middle for paths and addresses). A wrapped text reports
// its height for a width, so layouts give it every line. Rich text (the banner's run) is
// drawn with the same colour.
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
    // Where a one-line text that does not fit is cut (Qt::ElideRight by default).
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return elideMode_; }
    // A wrapped text that may break inside a word (paths, addresses: no spaces to break at).
    void setBreaksAnywhere(bool on);
    // A wrapped plain text shows at most `lines` lines, the last one elided (0: no limit).
    void setMaximumLines(int lines);
    // The font actually drawn for the current width (shrunk when needed).
    QFont drawnFont() const;
    // Whether the drawn text is elided at the current width.
    bool isElided() const;

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DSColor color_;
    double minimumScale_ = 1.0;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    bool breaksAnywhere_ = false;
    int maximumLines_ = 0;
    // The lines of a wrapped plain text limited to maximumLines_, laid out for `width`.
    QStringList limitedLines(int width) const;
    int wrapFlags() const;
};

}  // namespace quorrin
