#pragma once
// Motion tokens: animations that become instant when the user asks for reduced motion.
//
// - motionSafeWithAnimation(reduceMotion, animation, body) runs `body` once inside an
//   animation transaction: widgets that animate their changes read DSTransaction::current()
//   while `body` runs; under Reduce Motion (or with no animation) the transaction carries none.
// - MotionSafeAnimation animates a watched value towards each new value it is given, or
//   jumps there at once under Reduce Motion or without an animation.
#include <QObject>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QVariantAnimation;

namespace quorrin {

struct DSAnimation {
    double duration = 0.25;                 // seconds
    std::function<double(double)> curve;    // progress 0…1 → eased fraction (may overshoot)

    static DSAnimation linear(double seconds);
    static DSAnimation easeOut(double seconds);
    // A damped spring of `response` seconds; it runs until it has settled.
    static DSAnimation spring(double response, double dampingFraction, double blendDuration = 0);

    double at(double progress) const;
};

class DSTransaction {
public:
    // The animation of the transaction in progress, if any.
    static std::optional<DSAnimation> current();

    class Scope {
    public:
        explicit Scope(std::optional<DSAnimation> animation);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::optional<DSAnimation> previous_;
    };
};

template <class Body>
auto motionSafeWithAnimation(bool reduceMotion, std::optional<DSAnimation> animation, Body&& body)
    -> std::invoke_result_t<Body&> {
    DSTransaction::Scope scope(reduceMotion ? std::nullopt : std::move(animation));
    return std::forward<Body>(body)();
}

// A watched number (an arc's length, a position) shown with a motion-safe animation.
class MotionSafeAnimation : public QObject {
    Q_OBJECT
public:
    MotionSafeAnimation(std::optional<DSAnimation> animation, double value, QObject* parent = nullptr);

    // Moves to `value`: animated with the animation given at creation, or at once when Reduce
    // Motion is on (read now from the design-system environment) or there is no animation.
    // The same value again changes nothing.
    void setValue(double value);
    double value() const { return target_; }
    // The value to draw now.
    double presented() const { return presented_; }
    bool isAnimating() const;

signals:
    void presentedChanged();

private:
    std::optional<DSAnimation> animation_;
    double target_;
    double from_;
    double presented_;
    QVariantAnimation* runner_ = nullptr;
};

}  // namespace quorrin
