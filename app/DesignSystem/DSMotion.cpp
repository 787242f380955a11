/*
 * Turns progress into eased values and drives a number from one value to the next. A DSAnimation
 * pairs a duration with a curve; MotionSafeAnimation runs a 0 to 1 QVariantAnimation over that
 * duration and passes each step through at() to get the value to draw. Separately,
 * DSTransaction::Scope puts an animation in one process-wide slot and puts the former one back
 * when it ends.
 */
#include "app/DesignSystem/DSMotion.hpp"

#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/DesignSystem/DSAppearance.hpp"

namespace quorrin {

namespace {

std::optional<DSAnimation>& currentTransaction() {
    static std::optional<DSAnimation> current;
    return current;
}

}  // namespace

DSAnimation DSAnimation::linear(double seconds) { return {seconds, [](double p) { return p; }}; }

DSAnimation DSAnimation::easeOut(double seconds) {
    return {seconds, [](double p) { return 1.0 - (1.0 - p) * (1.0 - p); }};
}

DSAnimation DSAnimation::spring(double response, double dampingFraction, double /*blendDuration*/) {
    const double omega = 2.0 * std::numbers::pi / std::max(response, 0.01);
    // Zero damping would make the decay zero and the duration infinite. With response 0.5 and
    // damping 0.8, omega is about 12.57, decay 10.05 and the duration 0.69 s.
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    const double decay = zeta * omega;
    const double duration = std::log(1000.0) / decay;  // until the swing is under 0.1 %
    auto curve = [omega, zeta, decay, duration](double p) {
        const double t = p * duration;
        // Critical damping needs its own formula: the damped frequency would be 0, and the general
        // form divides by it.
        if (zeta >= 1.0) return 1.0 - std::exp(-omega * t) * (1.0 + omega * t);
        const double damped = omega * std::sqrt(1.0 - zeta * zeta);
        return 1.0 - std::exp(-decay * t) * (std::cos(damped * t) + decay / damped * std::sin(damped * t));
    };
    return {duration, curve};
}

// Both ends are exact whatever the curve gives: a spring is still slightly off 1 at its last step.
double DSAnimation::at(double progress) const {
    if (progress >= 1.0) return 1.0;
    if (progress <= 0.0) return 0.0;
    return curve ? curve(progress) : progress;
}

std::optional<DSAnimation> DSTransaction::current() { return currentTransaction(); }

DSTransaction::Scope::Scope(std::optional<DSAnimation> animation) : previous_(std::move(currentTransaction())) {
    currentTransaction() = std::move(animation);
}

// Restores the outer scope's animation, so nested scopes must end in reverse order, as local
// variables do.
DSTransaction::Scope::~Scope() { currentTransaction() = std::move(previous_); }

MotionSafeAnimation::MotionSafeAnimation(std::optional<DSAnimation> animation, double value, QObject* parent)
    : QObject(parent), animation_(std::move(animation)), target_(value), from_(value), presented_(value) {}

bool MotionSafeAnimation::isAnimating() const {
    return runner_ && runner_->state() == QAbstractAnimation::Running;
}

void MotionSafeAnimation::setValue(double value) {
    if (value == target_) return;
    target_ = value;
    if (!animation_ || DSEnvironment::shared().reduceMotion() || animation_->duration <= 0) {
        if (runner_) runner_->stop();
        presented_ = value;
        emit presentedChanged();
        return;
    }
    // Starts from the value on screen, so a new target in mid-flight causes no jump: on the way
    // from 0 to 10, interrupted at 4, the next run leaves from 4.
    from_ = presented_;
    if (!runner_) {
        runner_ = new QVariantAnimation(this);
        runner_->setStartValue(0.0);
        runner_->setEndValue(1.0);
        connect(runner_, &QVariantAnimation::valueChanged, this, [this](const QVariant& progress) {
            presented_ = from_ + (target_ - from_) * animation_->at(progress.toDouble());
            emit presentedChanged();
        });
    }
    runner_->stop();
    runner_->setDuration(static_cast<int>(std::lround(animation_->duration * 1000)));
    runner_->start();
}

}  // namespace quorrin
