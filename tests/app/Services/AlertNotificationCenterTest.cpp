/*
 * Checks how AlertNotificationCenter turns security alerts into user notifications, using an
 * in-memory notification center, a temporary defaults store, a fixed clock and an onMain that runs
 * its task at once. Alerts enter through dispatch with the settings and the current time, pass a
 * timestamp cursor and the filters, and are read back from system->delivered(). The cursor is kept
 * in UserDefaults, so it ties successive dispatch calls and successive center objects together.
 * Permission has to be requested before dispatch or notice delivers something. Clicks travel the
 * other way, from system->respond to the handler given to setOpenAlertHandler.
 */
#include <gtest/gtest.h>

#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Base/Localized.hpp"
#include "platform/core/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

namespace quorrin {
namespace {

namespace un = notifications;
constexpr double kStart = 1'750'000'000.0;

class AlertNotificationCenterTest : public ::testing::Test {
protected:
    test::TempDir dir{"/tmp/notif-XXXXXX"};
    UserDefaults defaults{"fr.quorrin.app", dir.path()};
    std::shared_ptr<un::InMemoryUserNotificationCenter> system = std::make_shared<un::InMemoryUserNotificationCenter>();
    int hour = 12;

    AlertNotificationCenter::Environment environment() {
        AlertNotificationCenter::Environment env;
        env.center = system;
        env.defaults = &defaults;
        env.now = [] { return kStart; };
        // The lambda reads hour through this, so a test can change the hour after the center has
        // been built.
        env.hourOf = [this](double) { return std::optional<int>(hour); };
        // Running the task inline lets a test check the result on the next line without waiting.
        env.onMain = [](std::function<void()> task) { task(); };
        return env;
    }

    // The id is left as SecurityAlert sets it, so tests read it back from the alert instead of
    // predicting it.
    static SecurityAlert alert(int n, double timestamp, DSStatusKind severity = DSStatusKind::critical) {
        SecurityAlert a;
        a.title = "Alerte " + std::to_string(n);
        a.body = "Corps";
        a.severity = severity;
        a.timestamp = timestamp;
        a.appName = ActivityEventRecord::unknownAppName;
        a.origin = ActivityEventRecord::Origin::unknown;
        return a;
    }

    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& r : system->delivered()) out.push_back(r.content.title);
        return out;
    }
};

TEST_F(AlertNotificationCenterTest, NothingBeforePermissionThenTheSameAlertsAfter) {
    AlertNotificationCenter center(environment());
    // The default cursor lies five seconds before the clock: 1,750,000,000 - 5 = 1,749,999,995.
    EXPECT_EQ(center.lastNotifiedTimestamp(), kStart - 5);  // no stored cursor
    const std::vector<SecurityAlert> alerts{alert(1, kStart + 1)};
    // Without permission the cursor must stay where it is. If it moved to kStart + 1 here, the
    // second dispatch of the same alert would find it already passed.
    center.dispatch(alerts, AppSettings{}, kStart + 100);
    EXPECT_TRUE(system->delivered().empty());
    EXPECT_EQ(center.lastNotifiedTimestamp(), kStart - 5);

    bool answer = false;
    center.requestPermission([&](bool granted) { answer = granted; });
    EXPECT_TRUE(answer);
    EXPECT_EQ(system->authorizationRequests().at(0), (un::AuthorizationOptions{true, true, true}));
    center.dispatch(alerts, AppSettings{}, kStart + 100);
    ASSERT_EQ(system->delivered().size(), 1u);
    const auto request = system->delivered()[0];
    EXPECT_EQ(request.identifier, "alert-" + alerts[0].id.string());
    EXPECT_EQ(request.content.subtitle, "Origine inconnue");
    EXPECT_EQ(request.content.userInfo, (std::map<std::string, std::string>{{"alertId", alerts[0].id.string()}}));
    EXPECT_TRUE(request.content.defaultSound);
    // The cursor takes the alert's own timestamp, not the dispatch time of kStart + 100, so an
    // alert dated between the two can still be delivered later.
    EXPECT_EQ(defaults.number(AlertNotificationCenter::kCursorKey), kStart + 1);

    center.dispatch(alerts, AppSettings{}, kStart + 100);  // already notified
    EXPECT_EQ(system->delivered().size(), 1u);

    // A request that fails answers false and also withdraws the permission granted earlier.
    system->authorizationError = "refus";
    center.requestPermission([&](bool granted) { answer = granted; });
    EXPECT_FALSE(answer);
    EXPECT_FALSE(center.authorised());
}

TEST_F(AlertNotificationCenterTest, OnlyFreshCriticalAlertsFiveNewestFirst) {
    // The cursor has to be stored before the center is built, because the constructor reads it.
    defaults.set(AlertNotificationCenter::kCursorKey, PlistValue(kStart));
    AlertNotificationCenter center(environment());
    center.requestPermission();
    // Alert 0 lies exactly on the cursor and counts as already seen, since an alert must be later
    // than the cursor. The other two are later but not critical. None of the three may appear in
    // the result.
    std::vector<SecurityAlert> alerts{alert(0, kStart), alert(100, kStart + 0.001, DSStatusKind::warning),
                                      alert(101, kStart + 50, DSStatusKind::info)};
    // Seven critical alerts at +1 to +7 exceed the limit of five, so 7 down to 3 are delivered and
    // 2 and 1 are dropped. The cursor still goes to +7, past the dropped ones.
    for (int i = 1; i <= 7; ++i) alerts.push_back(alert(i, kStart + i));
    center.dispatch(alerts, AppSettings{}, kStart + 10);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alerte 7", "Alerte 6", "Alerte 5", "Alerte 4", "Alerte 3"}));
    EXPECT_EQ(center.lastNotifiedTimestamp(), kStart + 7);
    alerts.push_back(alert(8, kStart + 8));
    center.dispatch(alerts, AppSettings{}, kStart + 10);  // the two dropped ones never come back
    EXPECT_EQ(titles().back(), "Alerte 8");
    EXPECT_EQ(titles().size(), 6u);
}

TEST_F(AlertNotificationCenterTest, SettingsAndQuietHoursSuppressButAdvance) {
    AlertNotificationCenter center(environment());
    center.requestPermission();
    AppSettings off;
    off.notificationsEnabled = false;
    AppSettings levelOff;
    levelOff.notificationLevelCritical = NotificationLevel::off;
    AppSettings quiet;
    quiet.quietHoursEnabled = true;
    hour = 23;
    double t = kStart;
    // Each round dates its alert one second after the last, at +1, +2 and +3. With a repeated
    // timestamp the cursor would hold the alert back and the setting under test would prove
    // nothing.
    for (const AppSettings& settings : {off, levelOff, quiet}) {
        t += 1;
        center.dispatch({alert(1, t)}, settings, kStart + 100);
        EXPECT_TRUE(system->delivered().empty());
        EXPECT_EQ(center.lastNotifiedTimestamp(), t);
        center.dispatch({alert(1, t)}, AppSettings{}, kStart + 100);  // not brought back
        EXPECT_TRUE(system->delivered().empty());
    }
    AppSettings focus;
    focus.notifyDuringFocus = true;
    hour = 12;
    // The loop left t at kStart + 3, so this alert at kStart + 4 is past the cursor and only the
    // settings decide about it.
    center.dispatch({alert(2, t + 1)}, focus, kStart + 100);
    EXPECT_EQ(system->delivered().size(), 1u);
}

TEST_F(AlertNotificationCenterTest, LevelsShapeTheContent) {
    AlertNotificationCenter center(environment());
    center.requestPermission();
    AppSettings silent;
    silent.notificationLevelCritical = NotificationLevel::silent;
    AppSettings visual;
    visual.notificationLevelCritical = NotificationLevel::visualOnly;
    center.dispatch({alert(1, kStart + 1)}, silent, kStart + 100);
    // This alert must be later than the first, because the dispatch above has moved the cursor to
    // kStart + 1.
    center.dispatch({alert(2, kStart + 2)}, visual, kStart + 100);
    const auto delivered = system->delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_FALSE(delivered[0].content.defaultSound);
    // Both levels drop the sound. What tells them apart is the interruption level, passive for
    // silent and active for visual only.
    EXPECT_EQ(delivered[0].content.interruptionLevel, un::InterruptionLevel::passive);
    EXPECT_FALSE(delivered[1].content.defaultSound);
    EXPECT_EQ(delivered[1].content.interruptionLevel, un::InterruptionLevel::active);
}

TEST_F(AlertNotificationCenterTest, TheCursorNeverPassesNow) {
    // An alert dated in the future waits for its time; the next real alert still comes.
    AlertNotificationCenter center(environment());
    center.requestPermission();
    const auto future = alert(1, kStart + 86400);
    center.dispatch({future}, AppSettings{}, kStart);
    EXPECT_TRUE(system->delivered().empty());
    // Had the cursor jumped to kStart + 86400, alert 2 at kStart + 10 would count as seen in the
    // next dispatch.
    EXPECT_LE(center.lastNotifiedTimestamp(), kStart);
    center.dispatch({future, alert(2, kStart + 10)}, AppSettings{}, kStart + 20);
    EXPECT_EQ(titles(), std::vector<std::string>{"Alerte 2"});
    // The time now equals the alert's timestamp, so the limit is inclusive: an alert due exactly
    // now is delivered. It also shows that delivering alert 2 did not use up the waiting one.
    center.dispatch({future}, AppSettings{}, kStart + 86400);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Alerte 2", "Alerte 1"}));

    // A cursor stored ahead of the clock by an earlier run comes back to now.
    defaults.set(AlertNotificationCenter::kCursorKey, PlistValue(kStart + 1e6));
    // The result is the clock itself, not the kStart - 5 used when nothing is stored. Without this
    // limit, alerts would stay silent until the clock caught up a million seconds later.
    EXPECT_EQ(AlertNotificationCenter(environment()).lastNotifiedTimestamp(), kStart);
}

TEST_F(AlertNotificationCenterTest, AStoredCursorOfAnotherTypeIsIgnored) {
    // A string under the key is treated like a missing cursor, so the five-second default applies.
    defaults.set(AlertNotificationCenter::kCursorKey, PlistValue("hier"));
    EXPECT_EQ(AlertNotificationCenter(environment()).lastNotifiedTimestamp(), kStart - 5);
}

TEST_F(AlertNotificationCenterTest, NoticesNeedPermission) {
    AlertNotificationCenter center(environment());
    // A notice sent without permission is lost, not queued: after permission and a second call
    // there is one delivery, not two.
    center.notice("bienvenue", "Titre", "Corps");
    EXPECT_TRUE(system->delivered().empty());
    center.requestPermission();
    center.notice("bienvenue", "Titre", "Corps");
    ASSERT_EQ(system->delivered().size(), 1u);
    EXPECT_EQ(system->delivered()[0].identifier, "notice-bienvenue");
    EXPECT_TRUE(system->delivered()[0].content.defaultSound);
    // A notice carries no alertId, so a click on it has no alert to open.
    EXPECT_TRUE(system->delivered()[0].content.userInfo.empty());
    EXPECT_EQ(center.willPresent(system->delivered()[0]), (un::PresentationOptions{true, true, true}));
}

TEST_F(AlertNotificationCenterTest, ClicksWaitForTheHandler) {
    AlertNotificationCenter center(environment());
    center.requestPermission();
    const auto first = alert(1, kStart + 1), second = alert(2, kStart + 2);
    center.dispatch({first, second}, AppSettings{}, kStart + 100);
    center.notice("n", "T", "B");
    std::vector<UUID> opened;
    EXPECT_TRUE(system->respond("alert-" + first.id.string()));
    EXPECT_TRUE(system->respond("alert-" + second.id.string()));
    // Neither this click nor the dismissal below may replace the waiting click on the second
    // alert. If the dismissal counted as a click, the handler would receive first.id instead of
    // second.id.
    EXPECT_TRUE(system->respond("notice-n"));
    EXPECT_TRUE(system->respond("alert-" + first.id.string(), un::kDismissActionIdentifier));
    center.setOpenAlertHandler([&](const UUID& id) { opened.push_back(id); });
    EXPECT_EQ(opened, (std::vector<UUID>{second.id}));  // only the last click waited
    // Once a handler is set, a click reaches it directly.
    EXPECT_TRUE(system->respond("alert-" + first.id.string()));
    EXPECT_EQ(opened, (std::vector<UUID>{second.id, first.id}));

    // An alertId that does not parse as a UUID gives the same result as a missing one.
    EXPECT_EQ(AlertNotificationCenter::alertID({{"alertId", "pas un uuid"}}), std::nullopt);
    EXPECT_EQ(AlertNotificationCenter::alertID({}), std::nullopt);
}

}  // namespace
}  // namespace quorrin
