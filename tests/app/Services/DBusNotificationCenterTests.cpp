/*
 * Runs the notification code against a private message bus, so no real desktop takes part. A fake
 * notification server is exported on a connection named "desktop" and keeps what it receives,
 * while the center under test talks to it over another connection named "app". Calls, replies and
 * signals cross the bus asynchronously, so a test hands PrivateBus::spin a condition and checks
 * the recorded data once it holds. A server has to be registered before the center first asks it
 * for anything.
 */
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QObject>
#include <QVariantMap>

#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Services/DBusNotificationCenter.hpp"
#include "platform/core/UserDefaults.hpp"
#include "tests/app/Services/PrivateBus.hpp"

namespace quorrin {

// A desktop's notification server, as small as the app needs.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString summary, body;
        QStringList actions;
        QVariantMap hints;
    };
    // The defaults describe a server that takes markup and actions. A test that wants a plainer
    // one replaces the list before the center asks for it.
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};
    std::vector<Shown> shown;
    std::vector<uint> closed;

public slots:
    QStringList GetCapabilities() { return capabilities; }
    // The parameter types form the D-Bus signature of the method, so the unnamed arguments
    // (application name, replaced id, icon, timeout) must keep their places although nothing reads
    // them.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap& hints, int) {
        shown.push_back({summary, body, actions, hints});
        // The size is taken after the push, so the first notification gets 1 + 40 = 41 and the
        // second 42. An id that differs from the list position shows that the center uses the
        // returned number.
        return static_cast<uint>(shown.size() + 40);
    }
    void CloseNotification(uint id) { closed.push_back(id); }
};

namespace {

class DBusNotificationTest : public ::testing::Test {
protected:
    test::PrivateBus bus;
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a machine without the bus daemon
        // reports a skip and not a failure.
        if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    }
    // Opens the "desktop" connection and claims the service name on it. signal() finds that
    // connection by name, so it can be used only after this. A failed ASSERT here leaves just this
    // helper, not the calling test.
    void serve(FakeNotificationServer& server) {
        QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));
        ASSERT_TRUE(desktop.registerService(DBusNotificationCenter::service));
        ASSERT_TRUE(desktop.registerObject(DBusNotificationCenter::path, &server, QDBusConnection::ExportAllSlots));
    }
    // Sends from the connection that owns the service name, as a real server would. The C++ types
    // in args decide the D-Bus signature, which is why ids are passed as uint.
    void signal(const char* name, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createSignal(DBusNotificationCenter::path, DBusNotificationCenter::interface,
                                                    QString::fromLatin1(name));
        m.setArguments(args);
        QDBusConnection(QStringLiteral("desktop")).send(m);
    }
};

TEST_F(DBusNotificationTest, WithoutAServerPermissionIsRefusedWithTheReason) {
    auto center = std::make_shared<DBusNotificationCenter>(bus.connect(QStringLiteral("app")));
    // Not asked yet: nothing is decided, whatever the desktop offers.
    std::optional<notifications::AuthorizationStatus> before;
    center->getAuthorizationStatus([&](auto s) { before = s; });
    // Checked without spinning: before any request the status is answered within the call itself.
    EXPECT_EQ(before, notifications::AuthorizationStatus::notDetermined);
    std::optional<std::pair<bool, std::optional<std::string>>> answer;
    center->requestAuthorization({true, true, true}, [&](bool g, std::optional<std::string> e) { answer = {g, e}; });
    ASSERT_TRUE(test::PrivateBus::spin([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->first);
    ASSERT_TRUE(answer->second);
    EXPECT_NE(answer->second->find("Aucun service de notifications"), std::string::npos);
    std::optional<notifications::AuthorizationStatus> status;
    center->getAuthorizationStatus([&](auto s) { status = s; });
    ASSERT_TRUE(test::PrivateBus::spin([&] { return status.has_value(); }));
    // The refused request has moved the status from notDetermined to denied.
    EXPECT_EQ(*status, notifications::AuthorizationStatus::denied);
}

TEST_F(DBusNotificationTest, AlertsAreShownAndAClickOpensTheAlert) {
    FakeNotificationServer server;
    serve(server);
    auto center = std::make_shared<DBusNotificationCenter>(bus.connect(QStringLiteral("app")));
    test::TempDir home;
    UserDefaults defaults("fr.quorrin.app.test", home.path());
    AlertNotificationCenter::Environment env;
    env.center = center;
    env.defaults = &defaults;
    // A fixed clock and a fixed hour keep the result independent of when the test runs.
    env.now = [] { return 1000.0; };
    env.hourOf = [](double) { return std::optional<int>(12); };
    // Runs the task at once in the caller, so nothing waits for a main-thread queue the test does
    // not have.
    env.onMain = [](std::function<void()> task) { task(); };
    AlertNotificationCenter alerts(env);
    std::vector<UUID> opened;
    alerts.setOpenAlertHandler([&](const UUID& id) { opened.push_back(id); });

    std::optional<bool> granted;
    alerts.requestPermission([&](bool g) { granted = g; });
    ASSERT_TRUE(test::PrivateBus::spin([&] { return granted.has_value(); }));
    EXPECT_TRUE(*granted);

    SecurityAlert alert;
    alert.id = *UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    alert.title = "Changement dans une zone sensible";
    alert.body = "Activité observée dans ~/<secrets> & co.";
    alert.appName = "Claude";
    alert.severity = DSStatusKind::critical;
    alert.timestamp = 2000;
    AppSettings settings;
    // The silent level is set for the very severity the alert has, so the urgency and sound checks
    // below show that the setting outranks the severity.
    settings.notificationLevelCritical = NotificationLevel::silent;
    alerts.dispatch({alert}, settings, 2000);
    ASSERT_TRUE(test::PrivateBus::spin([&] { return server.shown.size() == 1; }));
    const auto& shown = server.shown[0];
    EXPECT_EQ(shown.summary, "Changement dans une zone sensible");
    // The application's display name comes first, on a line of its own. The server announced
    // body-markup, so the text is escaped: "<secrets>" becomes "&lt;secrets&gt;" and "&" becomes
    // "&amp;".
    EXPECT_EQ(shown.body, "Claude Desktop\nActivité observée dans ~/&lt;secrets&gt; &amp; co.");
    // Actions travel as a flat list of key and label pairs, so index 0 is the first key. value()
    // gives an empty string on an empty list where indexing would be invalid.
    EXPECT_EQ(shown.actions.value(0), "default");
    // Urgency 0 is the lowest level in the notification specification.
    EXPECT_EQ(shown.hints.value("urgency").toUInt(), 0u);
    EXPECT_TRUE(shown.hints.value("suppress-sound").toBool());

    // The notification's id comes back with the click; another id or action opens nothing.
    signal("ActionInvoked", {uint(99), QStringLiteral("default")});
    // 41 is the id the fake gave its first notification. The signal with 99 was sent earlier on
    // the same connection and so arrives earlier; a single entry in opened therefore proves it was
    // ignored.
    signal("ActionInvoked", {uint(41), QStringLiteral("default")});
    ASSERT_TRUE(test::PrivateBus::spin([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, std::vector<UUID>{alert.id});

    // The caller knows only its own identifier, "alert-" plus the UUID. The center has to
    // translate it to the server's id, 41, for the close call.
    center->removeDelivered({"alert-" + alert.id.string()});
    ASSERT_TRUE(test::PrivateBus::spin([&] { return !server.closed.empty(); }));
    EXPECT_EQ(server.closed, std::vector<uint>{41});
}

TEST_F(DBusNotificationTest, PlainServersGetPlainTextAndNoActions) {
    FakeNotificationServer server;
    server.capabilities = {QStringLiteral("body")};
    serve(server);
    auto center = std::make_shared<DBusNotificationCenter>(bus.connect(QStringLiteral("app")));
    notifications::Request request;
    request.identifier = "notice-1";
    request.content.title = "T";
    request.content.body = "a < b";
    request.content.defaultSound = true;
    // The outer optional tells whether the callback has run, the inner one holds an error text. An
    // empty inner value means the notification was accepted.
    std::optional<std::optional<std::string>> result;
    center->add(request, [&](std::optional<std::string> e) { result = e; });
    ASSERT_TRUE(test::PrivateBus::spin([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    ASSERT_EQ(server.shown.size(), 1u);
    // Without body-markup the text goes out unescaped, since such a server would display "&lt;"
    // literally.
    EXPECT_EQ(server.shown[0].body, "a < b");
    EXPECT_TRUE(server.shown[0].actions.isEmpty());
    EXPECT_EQ(server.shown[0].hints.value("sound-name").toString(), "message-new-instant");
}

}  // namespace
}  // namespace quorrin

#include "DBusNotificationCenterTests.moc"
