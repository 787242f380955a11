/*
 * Decides which appearance widgets draw in and tells listeners when it changes. The setters store
 * their input and pass through applyAppearance(), which resolves the app-wide appearance, puts the
 * matching palette on the application and emits the signal. While painting, a widget asks
 * appearanceFor(), which looks for a pinned appearance up the parent chain before using the
 * app-wide one. The same shared object holds the Reduce Motion setting and the clock.
 */
#include "app/DesignSystem/DSAppearance.hpp"

#include <QGuiApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include <algorithm>

#include "app/DesignSystem/DSPalette.hpp"

namespace quorrin {

namespace {

// Holds a DSAppearanceName as an int, or -1 for an appearance outside the four. No property means
// the widget follows its parent.
constexpr const char* kAppearanceProperty = "quorrinDSAppearance";

bool contains(std::initializer_list<DSAppearanceName> list, DSAppearanceName name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

// The fallback goes one way: highContrastAqua matches aqua when only that is offered, but aqua
// does not match highContrastAqua.
std::optional<DSAppearanceName> DSAppearance::bestMatch(std::initializer_list<DSAppearanceName> candidates) const {
    if (!name) return std::nullopt;
    if (contains(candidates, *name)) return *name;
    switch (*name) {
        case DSAppearanceName::highContrastAqua:
            if (contains(candidates, DSAppearanceName::aqua)) return DSAppearanceName::aqua;
            break;
        case DSAppearanceName::highContrastDarkAqua:
            if (contains(candidates, DSAppearanceName::darkAqua)) return DSAppearanceName::darkAqua;
            break;
        default:
            break;
    }
    return std::nullopt;
}

DSEnvironment& DSEnvironment::shared() {
    // Allocated once and not deleted, so it outlasts the static objects destroyed at exit.
    static DSEnvironment* environment = new DSEnvironment();
    return *environment;
}

void DSEnvironment::setAppearanceOverride(std::optional<DSAppearance> appearance) {
    // Compared before the store; afterwards the old value is gone.
    const bool changed = override_ != appearance;
    override_ = appearance;
    applyAppearance(changed);
}

// The design's palette and style go on the application whatever the appearance came from:
// a first choice of "Automatique" changes no field, yet the application still wears the
// toolkit's own until then.
void DSEnvironment::applyAppearance(bool changed) {
    const DSAppearance now = appearance();
    // applied_ is empty before the first application, so it differs from any appearance and the
    // first call goes through.
    if (applied_ == now && !changed) return;
    const bool differs = applied_ != now;
    dsApplyPalette(now);
    // Without a GUI application the record stays as it was, so a later call applies the palette
    // again.
    if (qGuiApp) applied_ = now;
    if (changed || differs) emit appearanceChanged();
}

DSAppearance DSEnvironment::appearance() const {
    DSAppearance base = DSAppearance::light();
    if (override_) {
        base = *override_;
    } else if (systemPrefersDark_) {
        base = *systemPrefersDark_ ? DSAppearance::dark() : DSAppearance::light();
    } else if (qGuiApp) {
        // The saved system palette is preferred because the application's own may already be the
        // design's, which would reflect the last choice and not the desktop's.
        const QPalette* system = dsSystemPalette();
        const QColor window = (system ? *system : QGuiApplication::palette()).color(QPalette::Window);
        if (window.lightness() < 128) base = DSAppearance::dark();
    }
    // Contrast is added last, so it also strengthens an override: a chosen light becomes
    // highContrastLight. Other appearances pass through unchanged.
    if (increasedContrast_ && base.name == DSAppearanceName::aqua) return DSAppearance::highContrastLight();
    if (increasedContrast_ && base.name == DSAppearanceName::darkAqua) return DSAppearance::highContrastDark();
    return base;
}

void DSEnvironment::setSystemPreferences(std::optional<bool> prefersDark, bool increasedContrast) {
    const bool changed = systemPrefersDark_ != prefersDark || increasedContrast_ != increasedContrast;
    systemPrefersDark_ = prefersDark;
    increasedContrast_ = increasedContrast;
    applyAppearance(changed);
}

// The nearest pin wins, even over a different one higher up. A null widget gets the app-wide
// appearance.
DSAppearance DSEnvironment::appearanceFor(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant pinned = w->property(kAppearanceProperty);
        if (!pinned.isValid()) continue;
        const int value = pinned.toInt();
        if (value < 0) return DSAppearance::unmatched();
        return DSAppearance{static_cast<DSAppearanceName>(value)};
    }
    return shared().appearance();
}

void DSEnvironment::setWidgetAppearance(QWidget* widget, std::optional<DSAppearance> appearance) {
    if (!widget) return;
    // Setting an invalid QVariant removes a dynamic property, which undoes the pin.
    if (!appearance)
        widget->setProperty(kAppearanceProperty, QVariant());
    else
        widget->setProperty(kAppearanceProperty, appearance->name ? static_cast<int>(*appearance->name) : -1);
    // Colours are looked up during painting, so a repaint is enough; findChildren() reaches
    // descendants at any depth.
    widget->update();
    for (QWidget* child : widget->findChildren<QWidget*>()) child->update();
}

void DSEnvironment::setReduceMotion(bool on) {
    if (reduceMotion_ == on) return;
    reduceMotion_ = on;
    emit reduceMotionChanged(on);
}

double DSEnvironment::now() const {
    // A clock without a wallNow function counts as no clock, and the live one answers.
    if (clock_ && clock_->wallNow) return clock_->wallNow();
    return Clock::live().wallNow();
}

void DSEnvironment::setClock(Clock clock) { clock_ = std::move(clock); }

}  // namespace quorrin
