/*
 * Asks the settings portal for four keys over D-Bus, folds the answers into one
 * DesktopPreferences, then follows the portal's change signal. read sends its calls together and
 * reports once the last has ended, keeping the result in current_. settingChanged builds on that
 * stored value, so signals that come before a successful read are dropped. Both paths go through
 * apply, which decides which field a key sets.
 */
#include "app/Services/DesktopSettingsPortal.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <memory>
#include <vector>

namespace quorrin {

namespace {

constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";

// The portal wraps values in variants (Read: twice); this takes them all off.
QVariant unwrapped(QVariant value) {
    // The exact type test ends the loop at the first value that is not itself a D-Bus variant:
    // variant(variant(1)) takes two turns, a signal's single wrapping one.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

struct Key {
    const char* space;
    const char* key;
};
const Key kKeys[] = {
    {kAppearance, "color-scheme"},
    {kAppearance, "contrast"},
    {kAppearance, "reduced-motion"},
    {kGnomeInterface, "enable-animations"},
};

}  // namespace

DesktopSettingsPortal::DesktopSettingsPortal(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    connection_.connect(service, path, interface, QStringLiteral("SettingChanged"), this,
                        SLOT(settingChanged(QDBusMessage)));
}

// True means the key is known, even if the field keeps its old value, so settingChanged has to
// compare the results itself.
bool DesktopSettingsPortal::apply(DesktopPreferences& prefs, const QString& space, const QString& key,
                                  const QVariant& raw) {
    const QVariant value = unwrapped(raw);
    if (space == QLatin1String(kAppearance)) {
        if (key == QLatin1String("color-scheme")) {
            // 0 no preference, 1 dark, 2 light.
            const uint scheme = value.toUInt();
            prefs.prefersDark = scheme == 1 ? std::optional<bool>(true) : scheme == 2 ? std::optional<bool>(false) : std::nullopt;
            return true;
        }
        if (key == QLatin1String("contrast")) {
            prefs.increasedContrast = value.toUInt() == 1;
            return true;
        }
        if (key == QLatin1String("reduced-motion")) {
            prefs.reduceMotion = value.toUInt() == 1;
            return true;
        }
    }
    if (space == QLatin1String(kGnomeInterface) && key == QLatin1String("enable-animations")) {
        // This key has the opposite sense: enable-animations false gives reduceMotion true.
        prefs.reduceMotion = !value.toBool();
        return true;
    }
    return false;
}

void DesktopSettingsPortal::read(std::function<void(std::optional<DesktopPreferences>)> done) {
    struct Pending {
        int left = 0;
        bool anyAnswer = false;
        std::vector<std::pair<std::size_t, QVariant>> values;
        std::function<void(std::optional<DesktopPreferences>)> done;
    };
    auto pending = std::make_shared<Pending>();
    pending->left = static_cast<int>(std::size(kKeys));
    pending->done = std::move(done);
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Read"));
        message << QString::fromLatin1(kKeys[i].space) << QString::fromLatin1(kKeys[i].key);
        // A call left unanswered ends as an error after 3000 ms, so the countdown still reaches
        // zero. The watcher's parent and the callback's context are this object: once it is
        // destroyed, done no longer runs.
        auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message, 3000), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, pending, i](QDBusPendingCallWatcher* w) {
            const QDBusMessage reply = w->reply();
            w->deleteLater();
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                pending->anyAnswer = true;
                pending->values.emplace_back(i, reply.arguments().front());
            }
            // Failed calls count down too, so done runs once, after the fourth call has ended.
            if (--pending->left > 0) return;
            if (!pending->anyAnswer) {
                pending->done(std::nullopt);
                return;
            }
            // The freedesktop keys are read after the desktop-specific one, so they win.
            DesktopPreferences prefs;
            // Pass 0 applies the GNOME key and pass 1 the appearance keys, whatever order the
            // replies came in. With enable-animations false and reduced-motion 0, reduceMotion
            // becomes true, then false.
            for (int pass = 0; pass < 2; ++pass)
                for (const auto& [index, value] : pending->values)
                    if ((kKeys[index].space == std::string_view(kAppearance)) == (pass == 1))
                        apply(prefs, QString::fromLatin1(kKeys[index].space), QString::fromLatin1(kKeys[index].key), value);
            current_ = prefs;
            pending->done(prefs);
        });
    }
}

void DesktopSettingsPortal::settingChanged(const QDBusMessage& message) {
    // (namespace, key, value): anything else is not the portal's signal.
    const QVariantList args = message.arguments();
    if (!current_ || args.size() != 3) return;
    DesktopPreferences next = *current_;
    // apply must run before the comparison, since it is what modifies next. A signal that changes
    // nothing does not reach changed.
    if (!apply(next, args[0].toString(), args[1].toString(), args[2]) || next == *current_) return;
    current_ = next;
    if (changed) changed(next);
}

}  // namespace quorrin
