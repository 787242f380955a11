#pragma once
// Periodic redraws of a widget whose look follows the clock (a breathing dot, a pulsing
// skeleton): the timer runs only while the widget is shown and `wanted` answers true, and is
// re-evaluated when the widget is shown or hidden and when Reduce Motion changes.
#include <QObject>
#include <QTimer>

#include <functional>

class QWidget;

namespace quorrin {

class DSRedrawTimer : public QObject {
    Q_OBJECT
public:
    DSRedrawTimer(QWidget* owner, int intervalMs, std::function<bool()> wanted);
    bool isActive() const { return timer_.isActive(); }
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* owner_;
    std::function<bool()> wanted_;
    QTimer timer_;
};

}  // namespace quorrin
