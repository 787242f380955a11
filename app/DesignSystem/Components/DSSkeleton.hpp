#pragma once
// Loading placeholders in the muted surface colour: a bar, a disc and a ready-made list row.
// They pulse with the clock (opacity 0.4 to 0.8 over 1.6 seconds, redrawn at most eight times
// a second), all in step; under Reduce Motion they stay still at 0.6. Hidden from accessibility.
#include <QWidget>

#include <optional>

namespace quorrin {

class DSRedrawTimer;

struct SkeletonPulse {
    SkeletonPulse() = delete;
    static constexpr int kFrameIntervalMs = 125;
    static constexpr double kStillOpacity = 0.6;
    // ((sin(2π × f) + 1) × 0.5) × 0.4 + 0.4, f = (t mod 1.6) / 1.6, with t the seconds since
    // 1 January 2001 UTC.
    static double opacity(double secondsSinceReferenceDate);
    // The opacity skeletons draw at now (Reduce Motion and clock from the environment).
    static double currentOpacity();
};

// The pulsing shape shared by the bar and the disc.
class DSSkeletonShape : public QWidget {
    Q_OBJECT
public:
    bool isAnimating() const;

protected:
    explicit DSSkeletonShape(QWidget* parent);
    void paintShape(double cornerRadius, bool circle);

private:
    DSRedrawTimer* redraw_;
};

class DSSkeletonBar : public DSSkeletonShape {
    Q_OBJECT
public:
    // Without a width the bar takes the width offered.
    DSSkeletonBar(std::optional<int> width, int height, double cornerRadius = 4, QWidget* parent = nullptr);
    std::optional<int> barWidth() const { return width_; }
    int barHeight() const { return height_; }
    double cornerRadius() const { return cornerRadius_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> width_;
    int height_;
    double cornerRadius_;
};

class DSSkeletonCircle : public DSSkeletonShape {
    Q_OBJECT
public:
    explicit DSSkeletonCircle(int diameter, QWidget* parent = nullptr);
    int diameter() const { return diameter_; }
    QSize sizeHint() const override { return {diameter_, diameter_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int diameter_;
};

// A 32-point disc, two bars (160 × 12 over 220 × 10, 6 apart), free space, and a 56 × 18 pill;
// 4 points of padding above and below (40 points high).
class DSSkeletonRow : public QWidget {
    Q_OBJECT
public:
    explicit DSSkeletonRow(QWidget* parent = nullptr);
    DSSkeletonCircle* disc() const { return disc_; }
    DSSkeletonBar* topBar() const { return top_; }
    DSSkeletonBar* bottomBar() const { return bottom_; }
    DSSkeletonBar* pill() const { return pill_; }

private:
    DSSkeletonCircle* disc_;
    DSSkeletonBar* top_;
    DSSkeletonBar* bottom_;
    DSSkeletonBar* pill_;
};

}  // namespace quorrin
