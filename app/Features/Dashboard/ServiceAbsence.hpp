#pragma once
// What the screens say while no background service answers: that it is not enabled or not
// running, that nothing was read (an empty list is then no finding), and the way to start
// it. One piece for the dashboard, the inventory and the zones.
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QWidget;

namespace quorrin {

class AppState;
class DSBanner;
struct IncompleteScan;

struct ServiceAbsence {
    // The user has not enabled it (its autostart entry is not registered); otherwise it is
    // enabled but does not answer.
    bool notEnabled = false;

    // Nothing while a service answers, in the demonstration, and before the first answer
    // was waited for.
    static std::optional<ServiceAbsence> of(const AppState& state);
    // The keys of the banner's title, message and button.
    const char* title() const;
    const char* message() const;
    const char* action() const;
    // Where a list or a count would be: why nothing was read, in the same words as the banner.
    const char* nothingRead() const;
    // The same, said of the service alone (beside "Inventaire non lu").
    const char* serviceLine() const;
    // What a screen says for nothing read: `absence`'s words, or, without one known yet,
    // that the service does not answer.
    static const char* nothingRead(const std::optional<ServiceAbsence>& absence);
    bool operator==(const ServiceAbsence&) const = default;
};

// The banner of `absence`; its button (returned through `button`) enables or starts the
// service.
DSBanner* serviceAbsenceBanner(AppState& state, const ServiceAbsence& absence, QWidget* parent = nullptr,
                               QPushButton** button = nullptr);
// The banner of an incomplete scan: the sources that could not be read whole, and what it
// means for the counts.
DSBanner* incompleteScanBanner(const std::vector<IncompleteScan>& scans, QWidget* parent = nullptr);

}  // namespace quorrin
