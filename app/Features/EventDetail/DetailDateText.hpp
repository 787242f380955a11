#pragma once
// Instants as the detail panes write them, in the user's locale and local time:
// - dateTime: the abbreviated date and the standard time with seconds ("12 déc. 2026 16:07:05");
// - shortTime: the time alone, hours and minutes ("16:07").
#include <QLocale>

#include <string>

namespace quorrin {

struct DetailDateText {
    DetailDateText() = delete;
    static std::string dateTime(double secondsSince1970, const QLocale& locale = QLocale());
    static std::string shortTime(double secondsSince1970, const QLocale& locale = QLocale());
};

}  // namespace quorrin
