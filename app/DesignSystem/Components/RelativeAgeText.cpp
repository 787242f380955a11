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
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &RelativeAgeText::refresh);
    refresh();
}

void RelativeAgeText::setDate(double date) {
    date_ = date;
    refresh();
}

int RelativeAgeText::millisecondsToNextMinute(double now) {
    if (!std::isfinite(now)) return 60'000;
    const double intoMinute = std::fmod(now, 60.0);
    const double left = 60.0 - (intoMinute < 0 ? intoMinute + 60.0 : intoMinute);
    const int ms = static_cast<int>(std::ceil(left * 1000.0));
    return ms < 1 ? 1 : (ms > 60'000 ? 60'000 : ms);
}

void RelativeAgeText::refresh() {
    const double now = now_();
    const std::string text = RelativeAge::text(date_, now, QLocale().name().toStdString(),
                                               [](const std::string& key) { return Localized::string(key); });
    setText(QString::fromStdString(text));
    timer_.start(millisecondsToNextMinute(now));
}

}  // namespace quorrin
