#include "app/DesignSystem/Components/RelativeAgeText.hpp"

#include <QLocale>

#include <cmath>

#include "Shared/App/RelativeAge.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/Clock.hpp"

namespace quorrin {

RelativeAgeText::RelativeAgeText(double date, QWidget* parent, std::function<double()> now)
    : QLabel(parent), date_(date), now_(now ? std::move(now) : Clock::live().wallNow) {
    setTextFormat(Qt::PlainText);
    timer_.setSingleShot(true);
    // On time: a coarse timer may fire seconds early or late, and two ages would disagree.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &RelativeAgeText::refresh);
    refresh();
}

void RelativeAgeText::setDate(double date) {
    date_ = date;
    refresh();
}

int RelativeAgeText::millisecondsToNextChange(double date, double now) {
    if (!std::isfinite(now) || !std::isfinite(date)) return 60'000;
    const double age = now - date;
    // A future instant reads "just now" until it is a minute old.
    const double next = age < 0 ? 60.0 : (std::floor(age / 60.0) + 1) * 60.0;
    const double left = next - age;
    if (left > 60.0) return 60'000;
    const int ms = static_cast<int>(std::ceil(left * 1000.0));
    return ms < 1 ? 1 : (ms > 60'000 ? 60'000 : ms);
}

void RelativeAgeText::refresh() {
    const double now = now_();
    const std::string text = RelativeAge::text(date_, now, QLocale().name().toStdString(),
                                               [](const std::string& key) { return Localized::string(key); });
    setText(QString::fromStdString(text));
    timer_.start(millisecondsToNextChange(date_, now));
}

}  // namespace quorrin
