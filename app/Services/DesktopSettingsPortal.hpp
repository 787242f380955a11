#pragma once
// The desktop's appearance preferences from the settings portal
// (org.freedesktop.portal.Settings on the session D-Bus): the colour scheme, increased
// contrast and reduced motion, read once and followed as they change. Where there is no
// portal, nothing is known and the app keeps its own defaults. Main thread only.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include <functional>
#include <optional>

namespace quorrin {

struct DesktopPreferences {
    std::optional<bool> prefersDark;  // nothing: no preference
    bool increasedContrast = false;
    bool reduceMotion = false;
    bool operator==(const DesktopPreferences&) const = default;
};

class DesktopSettingsPortal : public QObject {
    Q_OBJECT
public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    explicit DesktopSettingsPortal(QDBusConnection connection, QObject* parent = nullptr);

    // Reads the three preferences; `done` gets nothing when the portal does not answer.
    void read(std::function<void(std::optional<DesktopPreferences>)> done);
    // Called with the new preferences whenever the desktop changes one of them (after a
    // first read).
    std::function<void(const DesktopPreferences&)> changed;

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    QDBusConnection connection_;
    std::optional<DesktopPreferences> current_;

    // Folds one setting into `prefs`; false when it is not one of ours.
    static bool apply(DesktopPreferences& prefs, const QString& space, const QString& key, const QVariant& value);
};

}  // namespace quorrin
