#pragma once
// Accessibility and hit-target helpers shared by the screens:
// - accessibilityRow: the widget becomes one element, labelled verbatim, its children ignored;
// - accessibilityHidden: decorative widgets (symbols next to a text, skeletons) are not reported;
// - accessibilityHeading: the widget is announced as a heading;
// - setAccessibilityValue: the element's value text (a tile's "Chargement…");
// - minimumHitTarget: wraps a control in a centred square of at least `size` that reacts
//   to clicks over its whole face.
#include <QString>
#include <QWidget>

namespace quorrin {

void accessibilityRow(QWidget* widget, const QString& label);
void accessibilityHidden(QWidget* widget, bool hidden = true);
void accessibilityHeading(QWidget* widget);
void setAccessibilityValue(QWidget* widget, const QString& value);

bool isAccessibilityHidden(const QWidget* widget);
bool ignoresAccessibilityChildren(const QWidget* widget);

// Makes the design system's accessibility rules effective for widgets created from now on
// (called by the components themselves; calling it again does nothing).
void installDSAccessibility();

class DSHitTarget : public QWidget {
    Q_OBJECT
public:
    DSHitTarget(QWidget* content, int size, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void forward(QMouseEvent* event);
    QWidget* content_;
};

// Reparents `content` into a new DSHitTarget of at least `size` by `size` and returns it.
DSHitTarget* minimumHitTarget(QWidget* content, int size);

}  // namespace quorrin
