#pragma once
// Status dot: an 8-point circle of the kind's colour. When asked to pulse it breathes (its
// opacity follows the clock over a 2-second cycle, redrawn at most five times a second),
// except for the success kind and under Reduce Motion. Announced by its label, else by the
// kind's spoken name.
#include <QWidget>

#include <optional>

#include "app/Base/DSStatusKind.hpp"

namespace quorrin {

class DSRedrawTimer;

class DSDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 8;
    static constexpr int kFrameIntervalMs = 200;

    DSDot(DSStatusKind kind, bool pulsing, std::optional<QString> label = std::nullopt, QWidget* parent = nullptr);

    DSStatusKind kind() const { return kind_; }
    bool pulsing() const { return pulsing_; }
    // Whether the dot breathes now (pulsing, not success, Reduce Motion off).
    bool isBreathing() const;
    // Whether the redraw timer runs (breathing and on screen).
    bool isAnimating() const;
    // The opacity the dot draws at now.
    double currentOpacity() const;

    // 0.55 + 0.45 × (sin(2π × phase) + 1) / 2, phase = (t truncated-remainder 2) / 2, with t the
    // seconds since 1 January 2001 UTC.
    static double breathingOpacity(double secondsSinceReferenceDate);

    QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DSStatusKind kind_;
    bool pulsing_;
    DSRedrawTimer* redraw_;
};

}  // namespace quorrin
