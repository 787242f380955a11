#pragma once
// A label that shows how old an instant is ("À l'instant", "5 min ago", a date) and renews
// the text each time the age reaches a further whole minute, so the age moves on by itself
// and labels built at different moments always read in the order of their instants.
// It sets no font or colour: the screens that place it style it.
#include <QLabel>
#include <QTimer>

#include <functional>

namespace quorrin {

class RelativeAgeText : public QLabel {
    Q_OBJECT
public:
    // `now` gives the wall-clock time in seconds since 1970 (the live clock by default).
    explicit RelativeAgeText(double date, QWidget* parent = nullptr, std::function<double()> now = {});

    double date() const { return date_; }
    void setDate(double date);
    // Redraws the text for the current time and schedules the next minute's redraw.
    void refresh();
    // Milliseconds from `now` until the age of `date` reaches its next whole minute (1 to
    // 60,000): the next moment its text may change.
    static int millisecondsToNextChange(double date, double now);

private:
    double date_;
    std::function<double()> now_;
    QTimer timer_;
};

}  // namespace quorrin
