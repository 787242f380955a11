/*
 * Tests reading the desktop's appearance settings through the portal and following their changes.
 * A fake portal answers Read from a table on the "desktop" connection, and the code under test
 * asks over "app" on the same private bus. A first read gives the starting preferences; after
 * that, SettingChanged signals update them and each relevant one is reported through the changed
 * callback.
 */
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

#include "app/Services/DesktopSettingsPortal.hpp"
#include "tests/app/Services/PrivateBus.hpp"

namespace quorrin {

// The settings portal with a table of values; unknown keys fail as the real portal does.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Keyed by namespace and key, the two arguments of Read.
    std::map<std::pair<QString, QString>, QVariant> values;

public slots:
    // Qt fills in the trailing message parameter with the incoming call; it is not part of the
    // D-Bus signature, so callers pass only the two strings.
    QDBusVariant Read(const QString& space, const QString& key, const QDBusMessage& message) {
        auto it = values.find({space, key});
        if (it == values.end()) {
            // Tells Qt not to send the return value as the reply. Without it the empty variant
            // returned below would go out as an answer besides the error.
            message.setDelayedReply(true);
            QDBusConnection(QStringLiteral("desktop"))
                .send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                               QStringLiteral("Requested setting not found")));
            return {};
        }
        // Read answers a variant inside a variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(it->second)));
    }
};

namespace {

class PortalTest : public ::testing::Test {
protected:
    test::PrivateBus bus;
    void SetUp() override {
        if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    }
    // The outer optional tells whether the callback came, the inner one whether any preferences
    // were known. EXPECT is used because ASSERT cannot stand in a function that returns a value.
    std::optional<std::optional<DesktopPreferences>> read(DesktopSettingsPortal& portal) {
        std::optional<std::optional<DesktopPreferences>> out;
        portal.read([&](std::optional<DesktopPreferences> p) { out = p; });
        EXPECT_TRUE(test::PrivateBus::spin([&] { return out.has_value(); }));
        return out;
    }
};

TEST_F(PortalTest, NoPortalMeansNothingKnown) {
    DesktopSettingsPortal portal(bus.connect(QStringLiteral("app")));
    auto prefs = read(portal);
    ASSERT_TRUE(prefs);
    EXPECT_EQ(*prefs, std::nullopt);
}

TEST_F(PortalTest, SchemeContrastAndMotionAreReadAndFollowed) {
    FakeSettingsPortal fake;
    // In the portal's numbering, color-scheme 1 prefers dark and contrast 1 asks for higher
    // contrast. The uint type matters, since it travels with the value.
    fake.values[{"org.freedesktop.appearance", "color-scheme"}] = QVariant::fromValue(uint(1));
    fake.values[{"org.freedesktop.appearance", "contrast"}] = QVariant::fromValue(uint(1));
    fake.values[{"org.gnome.desktop.interface", "enable-animations"}] = QVariant(false);
    QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
    ASSERT_TRUE(desktop.registerService(DesktopSettingsPortal::service));
    ASSERT_TRUE(desktop.registerObject(DesktopSettingsPortal::path, &fake,
                                       QDBusConnection::ExportAllSlots));

    DesktopSettingsPortal portal(bus.connect(QStringLiteral("app")));
    auto prefs = read(portal);
    ASSERT_TRUE(prefs && *prefs);
    // The third true comes from enable-animations being false: the setting is turned round into a
    // wish for less motion.
    EXPECT_EQ(**prefs, (DesktopPreferences{true, true, true}));

    std::vector<DesktopPreferences> changes;
    portal.changed = [&](const DesktopPreferences& p) { changes.push_back(p); };
    auto send = [&](const char* space, const char* key, const QVariant& value) {
        QDBusMessage m = QDBusMessage::createSignal(DesktopSettingsPortal::path, DesktopSettingsPortal::interface,
                                                    QStringLiteral("SettingChanged"));
        // The signal wraps its value in one variant, while Read above wraps it in two, so the
        // reader has to cope with both depths.
        m << QString::fromLatin1(space) << QString::fromLatin1(key) << QVariant::fromValue(QDBusVariant(value));
        desktop.send(m);
    };
    send("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)));
    send("org.example.other", "color-scheme", QVariant::fromValue(uint(1)));  // not ours
    send("org.freedesktop.appearance", "contrast", QVariant::fromValue(uint(0)));
    ASSERT_TRUE(test::PrivateBus::spin([&] { return changes.size() == 2; }));
    // From {true, true, true}, scheme 2 gives {false, true, true} and contrast 0 gives {false,
    // false, true}. Had the foreign namespace been accepted, its 1 would have turned the first
    // field back to true. Motion keeps the value from the initial read.
    EXPECT_EQ(changes.back(), (DesktopPreferences{false, false, true}));
}

}  // namespace
}  // namespace quorrin

#include "DesktopSettingsPortalTests.moc"
