/*
 * Sends a ping on a worker thread and publishes its outcome through properties and their change
 * signals. ping() raises the busy flag and hands the dependencies a callback; the live version
 * runs the blocking exchange on a detached thread, then queues the callback on the application's
 * thread. There finish() stores either a result or an error, clears the other, and lowers the
 * flag.
 */
#include "app/Services/DaemonPinger.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <memory>
#include <thread>

#include <fmt/format.h>

#include "app/Base/Localized.hpp"

namespace quorrin {

std::string DaemonPinger::versionText(std::string_view version, const std::optional<std::string>& build) {
    std::string text = fmt::format("v{}", version);
    // An empty build counts as absent: "2.1" with "57" gives "v2.1 · build 57", with "" just
    // "v2.1".
    if (build && !build->empty()) text += fmt::format(" · build {}", *build);
    return text;
}

std::string DaemonPinger::PingResult::summary() const {
    return Localized::format("%@ · PID %@ · actif depuis %@ s",
                             {versionText(version, build), std::to_string(pid), std::to_string(uptimeSeconds)});
}

DaemonPinger::Dependencies DaemonPinger::Dependencies::live() {
    // Shared with each worker, so the client stays alive for a detached thread that outlasts the
    // pinger.
    auto client = std::make_shared<XPCDaemonClient>();
    Dependencies d;
    d.ping = [client](std::function<void(XPCDaemonClient::Result<DaemonPing>)> done) {
        std::thread([client, done = std::move(done)] {
            auto outcome = client->ping();
            auto* app = QCoreApplication::instance();
            // With no application object left there is no event loop to deliver to, so the outcome
            // is dropped.
            if (!app) return;
            QMetaObject::invokeMethod(
                app, [done, outcome = std::move(outcome)] { done(outcome); }, Qt::QueuedConnection);
        }).detach();
    };
    d.now = [] { return Clock::live().wallNow(); };
    return d;
}

DaemonPinger::DaemonPinger(QObject* parent) : DaemonPinger(Dependencies::live(), parent) {}

DaemonPinger::DaemonPinger(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {}

void DaemonPinger::setPinging(bool value) {
    if (isPinging_ == value) return;
    isPinging_ = value;
    emit isPingingChanged();
}

void DaemonPinger::ping() {
    setPinging(true);
    // The QPointer turns null when the pinger is destroyed, so an outcome that arrives later is
    // ignored.
    QPointer<DaemonPinger> self(this);
    dependencies_.ping([self](XPCDaemonClient::Result<DaemonPing> outcome) {
        if (self) self->finish(outcome);
    });
}

void DaemonPinger::finish(const XPCDaemonClient::Result<DaemonPing>& outcome) {
    if (outcome) {
        lastResult_ = PingResult{outcome->version, outcome->build, outcome->pid, outcome->uptimeSeconds,
                                 dependencies_.now ? dependencies_.now() : 0.0};
        // A slot connected directly to this signal can still see the previous error, which is
        // cleared just after.
        emit lastResultChanged();
        if (lastError_) {
            lastError_.reset();
            emit lastErrorChanged();
        }
        logger_.notice("[pinger] ping OK: v{} PID {}", {pub(outcome->version), pub(outcome->pid)});
    } else {
        const std::string text = outcome.error().description();
        lastError_ = text;
        emit lastErrorChanged();
        if (lastResult_) {
            lastResult_.reset();
            emit lastResultChanged();
        }
        logger_.error("[pinger] ping KO: {}", {pub(text)});
    }
    // Lowered last, so listeners to isPingingChanged find the outcome already in place.
    setPinging(false);
}

}  // namespace quorrin
