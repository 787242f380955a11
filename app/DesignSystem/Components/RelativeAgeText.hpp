#pragma once
// A label that shows how old an instant is ("À l'instant", "5 min ago", a date) and renews
// the text at the start of every minute while it exists, so the age moves on by itself.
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
    // Milliseconds from `now` to the start of the next minute (1 to 60,000).
    static int millisecondsToNextMinute(double now);

private:
    double date_;
    std::function<double()> now_;
    QTimer timer_;
};

}  // namespace quorrin
