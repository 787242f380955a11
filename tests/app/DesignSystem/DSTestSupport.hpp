#pragma once
// Helpers of the design-system tests: one QApplication for the program, an environment
// reset to the light appearance, Reduce Motion off and a fixed clock, and rendering.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QWidget>

#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin::test {

inline QApplication& dsApp() {
    static int argc = 1;
    static char name[] = "ds-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Seconds since 1970 of an instant `seconds` after 1 January 2001 UTC.
inline double afterReferenceDate(double seconds) { return kReferenceDateOffset + seconds; }

inline void setDSClock(double wallSeconds) {
    Clock clock;
    clock.wallNow = [wallSeconds] { return wallSeconds; };
    clock.monoNow = [] { return MonoTime{}; };
    DSEnvironment::shared().setClock(clock);
}

class DSTest : public ::testing::Test {
protected:
    void SetUp() override {
        dsApp();
        Localized::setTable({});
        DSEnvironment::shared().setAppearanceOverride(DSAppearance::light());
        DSEnvironment::shared().setReduceMotion(false);
        setDSClock(afterReferenceDate(1000));
    }
    void TearDown() override {
        DSEnvironment::shared().setAppearanceOverride(std::nullopt);
        DSEnvironment::shared().setReduceMotion(false);
        DSEnvironment::shared().setClock(Clock::live());
        Localized::setTable({});
    }
};

// Lays `widget` out at `size` (its size hint when empty) and renders it over transparency
// (no window background).
inline QImage render(QWidget& widget, QSize size = {}) {
    widget.resize(size.isEmpty() ? widget.sizeHint() : size);
    widget.ensurePolished();
    if (widget.layout()) widget.layout()->activate();
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

inline QColor hexColor(std::uint32_t rgb) { return DSColor::hexColor(rgb); }

// Whether two colours match within `tolerance` on each channel (antialiasing, blending).
inline bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace quorrin::test
