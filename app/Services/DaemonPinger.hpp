#pragma once
// On-demand check that the daemon answers, for the advanced settings screen. Lives on the
// main thread: ping() returns at once, the ping itself runs off the main thread, and the
// outcome is published back on the main thread through the three observable properties.
#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/Services/XPCDaemonClient.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

class DaemonPinger : public QObject {
    Q_OBJECT
public:
    struct PingResult {
        std::string version;  // "?" when the reply had none
        std::optional<std::string> build;
        std::int64_t pid = 0;
        std::int64_t uptimeSeconds = 0;
        double receivedAt = 0;  // seconds since 1970, when the app received the reply

        // "v1.2 · build 34 · PID 567 · uptime 89 s"
        std::string summary() const;
        bool operator==(const PingResult&) const = default;
    };

    struct Dependencies {
        // Pings the daemon off the calling thread and hands the outcome back on the main
        // thread (never after the pinger is gone).
        std::function<void(std::function<void(XPCDaemonClient::Result<DaemonPing>)>)> ping;
        std::function<double()> now;  // wall clock, seconds since 1970
        // The pinger's own client, a worker thread per ping, the Qt main thread for the outcome.
        static Dependencies live();
    };

    explicit DaemonPinger(QObject* parent = nullptr);
    explicit DaemonPinger(Dependencies dependencies, QObject* parent = nullptr);

    // Sends one ping; never fails. Overlapping pings are allowed: the last to finish decides
    // the outcome, and the first to finish clears isPinging.
    void ping();

    bool isPinging() const { return isPinging_; }
    const std::optional<PingResult>& lastResult() const { return lastResult_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // "v" and the version, then " · build " and the build when it is present and not empty.
    static std::string versionText(std::string_view version, const std::optional<std::string>& build);

signals:
    void isPingingChanged();
    void lastResultChanged();
    void lastErrorChanged();

private:
    void finish(const XPCDaemonClient::Result<DaemonPing>& outcome);
    void setPinging(bool value);

    Dependencies dependencies_;
    Logger logger_{"fr.quorrin.app", "daemon.pinger"};
    bool isPinging_ = false;
    std::optional<PingResult> lastResult_;
    std::optional<std::string> lastError_;
};

}  // namespace quorrin
