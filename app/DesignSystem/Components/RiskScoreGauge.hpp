#pragma once
// Risk score gauge: a faint ring as track, an arc from 12 o'clock clockwise whose length is
// score / 100 and whose colour follows the verdict, and the score over "/ 100" in the middle.
// A new score moves the arc's end with a spring (at once under Reduce Motion). The ring is
// `size` across; its 10-point stroke lies half outside, so the widget is size + 10 square.
#include <QWidget>

#include "app/Models/RiskAssessment.hpp"

namespace quorrin {

class MotionSafeAnimation;

class RiskScoreGauge : public QWidget {
    Q_OBJECT
public:
    static constexpr double kLineWidth = 10;

    RiskScoreGauge(int score, RiskVerdict verdict, double size, QWidget* parent = nullptr);

    int score() const { return score_; }
    RiskVerdict verdict() const { return verdict_; }
    double gaugeSize() const { return size_; }
    // score / 100, not clamped.
    double progress() const { return static_cast<double>(score_) / 100.0; }
    // The arc fraction drawn now (animating towards progress()).
    double presentedProgress() const;
    bool isAnimating() const;
    void setScore(int score);
    void setVerdict(RiskVerdict verdict);

    // The ring's frame (size × size) inside the widget.
    QRectF ringRect() const;
    QFont numberFont() const;
    QString numberText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshAccessibility();
    int score_;
    RiskVerdict verdict_;
    double size_;
    MotionSafeAnimation* arc_;
};

}  // namespace quorrin
