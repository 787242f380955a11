#pragma once
// Card: content inset by `padding` on a rounded surface (radius 14) with a 1-point inner
// border and a faint shadow. The card takes the full width offered and its content spans it;
// the height follows the content (its height for the card's width when it wraps).
#include <QWidget>

class QBrush;
class QColor;
class QPainter;

namespace quorrin {

// The faint shadow under cards and metric tiles: 0x18152E at 4 %, 1 point down. Drawn inside
// the widget's own bounds (the face ends 1 point above the bottom edge).
void paintDSShadowedFace(QPainter& painter, const QRectF& rect, double radius);
QRectF dsFaceRect(const QRectF& rect);
// A rounded face (continuous corners approximated by circular ones) filled with `fill` and
// stroked with a 1-point line inside its edge.
void paintDSRoundedFace(QPainter& painter, const QRectF& rect, double radius, const QBrush& fill, const QColor& border);

class DSCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kCornerRadius = 14;

    explicit DSCard(QWidget* content, int padding = 16, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    int padding() const { return padding_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content_;
    int padding_;
};

}  // namespace quorrin
