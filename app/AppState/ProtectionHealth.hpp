#pragma once
// The verdict on Protection mode that every screen shows: whether the chosen mode is saved,
// and in Protection mode whether the daemon and the extension confirm the blocking.
#include <cstdint>
#include <optional>
#include <string>

namespace quorrin {

class ProtectionHealth {
public:
    enum class Case {
        observing,
        protecting,
        awaitingRules,
        noBlockedZone,
        extensionInactive,
        notApplied,
        serviceSilent,
        saveFailed,
        serviceOutdated,
        stopSaveFailed,
        stopping,
    };

    struct Facts {
        bool chosen = false;              // Protection mode is chosen
        bool saved = true;                // the settings file says what was chosen
        bool stopPending = false;         // a stop of Protection is not yet confirmed
        bool serviceRunning = false;      // the daemon status is running
        std::optional<bool> linked;       // the extension is linked to the daemon
        bool reportsProtection = false;   // the daemon reports the Protection status
        std::optional<bool> applied;      // the extension applied the rules
        std::optional<std::int64_t> zones;  // protected zones
        bool asks = false;                // an AI tool's access is asked of the user, not refused at once
    };

    explicit ProtectionHealth(const Facts& facts);
    explicit ProtectionHealth(Case value, bool asks = false) : case_(value), asks_(asks) {}

    Case value() const { return case_; }
    // Short title and explanatory sentence, in the user's language.
    std::string label() const;
    std::string caption() const;
    // The French keys of the two texts.
    const char* labelKey() const;
    const char* captionKey() const;
    // True only when Protection is confirmed.
    bool isEffective() const { return case_ == Case::protecting; }
    // An AI tool's access is asked of the user rather than refused at once.
    bool asks() const { return asks_; }

    bool operator==(const ProtectionHealth&) const = default;

private:
    Case case_;
    bool asks_ = false;
};

}  // namespace quorrin
