#pragma once
// The allowances offered for an access that Protection refused: when the refused tool is
// in the AI-app catalogue and the file lies in a zone still at the block level, the user
// may let that tool into that zone for one hour, or for good once the device owner has
// authenticated. An allowance is an exception of the Protection settings file; the texts
// here are those the "Accès bloqué" section shows.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/ActivityEvent.hpp"
#include "app/Models/SensitiveZone.hpp"
#include "app/Services/ProtectionSettingsFile.hpp"

namespace quorrin {

class OwnerAuthenticator;

class BlockedAccessAllowance {
public:
    static constexpr double oneHour = 3600;

    BlockedAccessAllowance(const ActivityEvent& event, const std::vector<SensitiveZone>& zones);

    // The catalogue identifier of the refused tool, if the catalogue knows its name.
    const std::optional<std::string>& blockedTool() const { return tool_; }
    // The block-level zone that holds the target, as the zone list writes it.
    const std::optional<std::string>& blockedZone() const { return zone_; }
    // Both are known: the section offers its two buttons.
    bool canAllow() const { return tool_ && zone_; }
    // What the allowance lets through, by the operation refused: the scope a lasting answer
    // to the same access would have (reads; reads and writes; everything).
    ESGrantScope scope() const;

    // The section's title: "Accès bloqué", or, for a change refused but not undone (it stands),
    // that.
    static std::string_view sectionTitleKey(const ActivityEvent& event);
    // "<app> a été empêché d'accéder à ce fichier…", or, for a change undone after it was
    // made, what was put back; for a question nobody answered in time, why.
    std::string refusalText() const;
    // The instruction above the buttons (only meaningful when canAllow()).
    std::string instructionText() const;
    static std::string nothingToAllowText();
    // The text shown when the allowance could not be written.
    static std::string failureText(const std::string& reason);

    // Writes an exception ending one hour after `now` and returns the confirmation, or the
    // failure when the file could not be written. Nothing is written (and nothing returned)
    // when the tool or the zone is unknown.
    std::optional<std::string> allowForOneHour(const ProtectionSettingsFile& file, double now) const;
    // Asks the device owner, then writes an exception without end; `done` receives the
    // confirmation (or the failure of the write), or nothing when the owner did not
    // authenticate (nothing is written).
    void allowForGood(const ProtectionSettingsFile& file, OwnerAuthenticator& authenticator, std::function<double()> now,
                      std::function<void(std::optional<std::string>)> done) const;

private:
    std::string appName_;
    std::optional<ActivityFacts> facts_;
    std::optional<std::string> tool_;
    std::optional<std::string> zone_;
};

}  // namespace quorrin
