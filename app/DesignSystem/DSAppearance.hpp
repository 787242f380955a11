#pragma once
// Appearances the app draws in (light, dark and their increased-contrast variants) and the
// design-system environment that components read while drawing: the app-wide appearance
// (an override set by the app, else the system's), a per-widget appearance for subtrees
// that always draw one way (the sidebar), the Reduce Motion setting and the clock that
// drives pulsing shapes. Tests set all of them.
#include <QObject>

#include <initializer_list>
#include <optional>

#include "platform/core/Clock.hpp"

class QWidget;

namespace quorrin {

enum class DSAppearanceName { aqua, darkAqua, highContrastAqua, highContrastDarkAqua };

struct DSAppearance {
    // nullopt: an appearance outside the four (it matches no candidate).
    std::optional<DSAppearanceName> name = DSAppearanceName::aqua;

    // The best match among `candidates`: the appearance itself when it is one of them; an
    // increased-contrast appearance also matches its ordinary counterpart.
    std::optional<DSAppearanceName> bestMatch(std::initializer_list<DSAppearanceName> candidates) const;

    static DSAppearance light() { return {DSAppearanceName::aqua}; }
    static DSAppearance dark() { return {DSAppearanceName::darkAqua}; }
    static DSAppearance highContrastLight() { return {DSAppearanceName::highContrastAqua}; }
    static DSAppearance highContrastDark() { return {DSAppearanceName::highContrastDarkAqua}; }
    static DSAppearance unmatched() { return {std::nullopt}; }

    friend bool operator==(const DSAppearance&, const DSAppearance&) = default;
};

class DSEnvironment : public QObject {
    Q_OBJECT
public:
    static DSEnvironment& shared();

    // The app's own choice (light, dark, …), or nullopt to follow the system. The first call
    // puts the design's palette and style on the application even when nothing changes.
    void setAppearanceOverride(std::optional<DSAppearance> appearance);
    std::optional<DSAppearance> appearanceOverride() const { return override_; }
    // The app-wide appearance: the override, else the system's (the desktop's colour-scheme
    // preference when it states one, else dark when the application palette's window colour
    // is dark); its increased-contrast variant while the desktop asks for more contrast.
    DSAppearance appearance() const;
    // The appearance whose palette the application wears; nothing before the first choice.
    std::optional<DSAppearance> appliedAppearance() const { return applied_; }
    // The desktop's preferences (settings portal): colour scheme (nothing: none stated) and
    // contrast.
    void setSystemPreferences(std::optional<bool> prefersDark, bool increasedContrast);
    // The appearance `widget` draws in: the nearest appearance pinned on it or an ancestor
    // (setWidgetAppearance), else the app-wide one.
    static DSAppearance appearanceFor(const QWidget* widget);
    static void setWidgetAppearance(QWidget* widget, std::optional<DSAppearance> appearance);

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);

    // Seconds since 1970 of the clock that pulsing shapes follow.
    double now() const;
    void setClock(Clock clock);

signals:
    void appearanceChanged();
    void reduceMotionChanged(bool on);

private:
    DSEnvironment() = default;
    void applyAppearance(bool changed);
    std::optional<DSAppearance> override_;
    std::optional<DSAppearance> applied_;
    std::optional<bool> systemPrefersDark_;
    bool increasedContrast_ = false;
    bool reduceMotion_ = false;
    std::optional<Clock> clock_;
};

// Seconds of a wall instant (seconds since 1970) since 1 January 2001, 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;
inline double secondsSinceReferenceDate(double wallSeconds) { return wallSeconds - kReferenceDateOffset; }

}  // namespace quorrin
