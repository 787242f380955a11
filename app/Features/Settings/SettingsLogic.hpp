#pragma once
// What the settings pages derive from the app state and the services, kept apart from the
// widgets: badges and messages of the advanced page, result notes, uninstall texts, the data
// folder's size, the version text, the hour labels and the Protection permissions' texts.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QLocale>

#include "Shared/Core/DaemonFreshness.hpp"
#include "app/AppState/AppState.hpp"
#include "app/Services/AppUninstaller.hpp"
#include "app/Base/DSStatusKind.hpp"
#include "app/Services/DaemonStatus.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "app/Services/ProtectionSettingsFile.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"

namespace quorrin {

struct StatusBadgeText {
    DSStatusKind kind;
    std::string label;
    bool operator==(const StatusBadgeText&) const = default;
};

// The result row shared by the log export and the history clearing.
struct HistoryNote {
    std::string title;
    std::string text;
    bool failed = false;
    bool operator==(const HistoryNote&) const = default;
};

// The background service as the advanced page tells it: one state, and the one control
// that state offers for its start with the session.
struct DaemonAccount {
    std::string state;  // a French key
    DSStatusKind kind = DSStatusKind::neutral;
    bool pulsing = false;
    bool registers = true;  // the control adds it to the session ("Activer"), or removes it ("Désactiver")
    std::string action;     // "Activer" or "Désactiver"
    std::string actionSubtitle;
    bool operator==(const DaemonAccount&) const = default;
};

// The status row's verdict: its sentence (a French key, or an error text shown as it is)
// and, when a weaker part than the service itself decides it, the kind its dot takes.
struct ServiceVerdict {
    std::string text;
    bool verbatim = false;  // `text` is an error text, not a key
    std::optional<DSStatusKind> kind;
    bool operator==(const ServiceVerdict&) const = default;
};

struct AdvancedSettingsLogic {
    // What the status row says: the weakest of the service (not enabled, or its last error)
    // and, when the system service is part of the app, the identification of programs.
    static ServiceVerdict serviceVerdict(bool notEnabled, const std::optional<std::string>& lastError,
                                         std::optional<EndpointSecurityState> programs);
    // `running`: the service answers; `registration`: its entry among the session's programs.
    static DaemonAccount daemonAccount(bool demonstration, bool running, AppServiceStatus registration);
    static std::optional<StatusBadgeText> daemonFreshnessBadge(bool isRestarting, std::optional<DaemonFreshness> freshness);
    static std::optional<std::string> daemonUpdateMessage(bool isRestarting, std::optional<DaemonFreshness> freshness,
                                                          const std::optional<std::string>& restartProblem);
    static std::string restartSubtitle(std::optional<DaemonFreshness> freshness,
                                       const std::optional<std::string>& restartProblem);
    static DSStatusKind badgeKind(AppServiceStatus status);
    static DSStatusKind statusKind(DaemonStatus status);
    // The version text of the "Version" row: the ping's version, or "—" without a ping.
    static std::string daemonVersionText(const std::optional<DaemonPing>& ping);

    static HistoryNote historyNote(const std::optional<AppState::HistoryClearProblem>& problem);
    static HistoryNote exportNote(bool written, const std::string& fileName);
    static std::string uninstallStepText(AppUninstaller::Step step);
    static std::string uninstallProblem(const AppUninstaller::Outcome& outcome);

    // "v<short> · build <version>", "—" for a missing value.
    static std::string aboutVersionText(const std::optional<std::string>& shortVersion,
                                        const std::optional<std::string>& version);
    // The running app bundle's version text.
    static std::string bundleVersionText();

    // The total allocated size of the regular files under `folder` (file size when the
    // allocation cannot be read); 0 for a missing folder. Links are not followed.
    static std::uint64_t directorySize(const std::string& folder);
    // A byte count in the file style of the platform's formatter (decimal units), in French:
    // "Zéro Ko", "532 octets", "12 Ko", "12,3 Mo", "1,23 Go".
    static std::string formattedByteCount(std::uint64_t bytes);
    // The settings and data folders (~/.config/quorrin, ~/.local/share/quorrin), measured
    // together and formatted. Slow: off the main thread.
    static std::string formattedDataDirectorySize();
};

struct SettingsTexts {
    // "%02d:00".
    static std::string hourLabel(int hour);
    // "%lld/100".
    static std::string scoreText(std::int64_t score);
    // The latency menu's items: label and milliseconds.
    static const std::vector<std::pair<std::string, std::int64_t>>& latencyChoices();
    // "Toujours", or "Jusqu'à " and the short local time of the end.
    static std::string exceptionSubtitle(const ProtectionSettingsFile::Exception& exception,
                                         const QLocale& locale = QLocale());
    // "<tool name> — <path>".
    static std::string exceptionTitle(const ProtectionSettingsFile::Exception& exception);
    static std::string askSubtitle(bool askMode);
    static std::string permissionsSubtitle(bool empty);
    // The caption of the "Mode actuel" row: the health's caption unless Protection or
    // Observation is simply active, then the mode's description.
    static std::string modeSubtitle(ProtectionMode mode, ProtectionHealth health);
    // The update row's subtitle, naming the feed's host ("le serveur" without one).
    static std::string updateSubtitle(const std::optional<std::string>& feedHost);
};

}  // namespace quorrin
