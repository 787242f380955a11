/*
 * Decides which critical alerts become user notifications and routes clicks on them back to the
 * app. dispatch() filters the alerts against a time cursor and the settings, sends the newest
 * ones, then advances the cursor and stores it in the user defaults. Nothing is sent until
 * permission has been granted through requestPermission(), as the flag starts false on each
 * launch. Answers from the notification centre that touch state pass through onMain first. Clicks
 * arrive in didReceive(), which recovers the alert's identifier from the data that send() attached
 * and hands it to the click router.
 */
#include "app/Services/AlertNotificationCenter.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "Shared/App/NotificationPolicy.hpp"
#include "app/Models/LocalCalendar.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/DBusNotificationCenter.hpp"
#include "app/Services/MainQueue.hpp"
#include "platform/core/Clock.hpp"
#include "platform/core/UserDefaults.hpp"

namespace quorrin {

namespace un = notifications;

namespace {

// An instant as the platform describes a date by default: "2025-01-15 12:00:00 +0000".
std::string describe(double secondsSince1970) {
    // Infinity and NaN have no calendar date, and converting them to an integer would be undefined
    // behaviour, so they are printed as numbers.
    if (!std::isfinite(secondsSince1970)) return fmt::format("{}", secondsSince1970);
    // floor() rather than truncation keeps instants before 1970 in the right second: -0.5 becomes
    // -1, that is 23:59:59 on 31 December 1969.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm utc{};
    if (!gmtime_r(&seconds, &utc)) return fmt::format("{}", secondsSince1970);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec);
}

}  // namespace

AlertNotificationCenter::Environment AlertNotificationCenter::Environment::live() {
    Environment env;
    env.center = DBusNotificationCenter::shared();
    env.defaults = &UserDefaults::standard();
    env.now = Clock::live().wallNow;
    env.hourOf = [](double t) { return LocalCalendar::hour(t); };
    env.onMain = [](std::function<void()> task) { MainQueue::async(std::move(task)); };
    return env;
}

AlertNotificationCenter::AlertNotificationCenter(Environment environment) : env_(std::move(environment)) {
    // Without a stored cursor, only alerts from the last five seconds onwards count as new, so a
    // first launch does not announce old ones. With now at 1000 the cursor is 995: an alert at 996
    // passes, one at 995 does not.
    const auto stored = env_.defaults ? env_.defaults->number(kCursorKey) : std::nullopt;
    // A cursor left ahead of the clock (an alert dated in the future moved it there) would
    // hide every real alert until then: it never stands later than now.
    lastNotifiedTimestamp_ = stored ? std::min(*stored, env_.now()) : env_.now() - 5;
    env_.center->setDelegate(this);
}

AlertNotificationCenter::~AlertNotificationCenter() {
    // Another centre may have registered itself since; its registration must survive this
    // destructor.
    if (env_.center->delegate() == this) env_.center->setDelegate(nullptr);
}

AlertNotificationCenter& AlertNotificationCenter::shared() {
    static AlertNotificationCenter center(Environment::live());
    return center;
}

void AlertNotificationCenter::setAuthorised(bool value) {
    if (authorised_ == value) return;
    authorised_ = value;
    if (observer_) observer_();
}

void AlertNotificationCenter::requestPermission(std::function<void(bool)> done) {
    env_.center->requestAuthorization(
        un::AuthorizationOptions{true, true, true},
        [this, done = std::move(done)](bool granted, std::optional<std::string> error) {
            env_.onMain([this, done, granted, error] {
                if (error) {
                    logger_.error("[notifications] requestAuthorization a échoué : {}", {pub(*error)});
                    setAuthorised(false);
                    if (done) done(false);
                    return;
                }
                setAuthorised(granted);
                logger_.notice("[notifications] permission {}", {pub(granted ? "accordée" : "refusée")});
                if (done) done(granted);
            });
        });
}

void AlertNotificationCenter::currentStatus(std::function<void(un::AuthorizationStatus)> done) {
    env_.center->getAuthorizationStatus([this, done = std::move(done)](un::AuthorizationStatus status) {
        env_.onMain([done, status] { done(status); });
    });
}

void AlertNotificationCenter::dispatch(const std::vector<SecurityAlert>& alerts, const AppSettings& settings,
                                       double now) {
    // The cursor stays where it is here, so alerts refused for lack of permission can still be
    // sent by a later dispatch once it is granted.
    if (!authorised_) {
        logger_.info("[notifications] dispatch ignoré (autorisation non accordée)");
        return;
    }
    // These point into the caller's list, which must stay unchanged until dispatch returns.
    std::vector<const SecurityAlert*> critical, fresh;
    for (const auto& alert : alerts)
        if (alert.severity == DSStatusKind::critical) critical.push_back(&alert);
    // An alert dated after now waits until its time comes: the cursor never passes now.
    for (const auto* alert : critical)
        if (alert->timestamp > lastNotifiedTimestamp_ && alert->timestamp <= now) fresh.push_back(alert);
    logger_.info("[notifications] dispatch reçu : {} alertes ({} critiques, {} nouvelles depuis {})",
                 {pub(alerts.size()), pub(critical.size()), pub(fresh.size()), pub(describe(lastNotifiedTimestamp_))});
    if (fresh.empty()) return;

    // When the hour cannot be determined, the moment counts as not quiet and the alerts go out.
    const auto hour = env_.hourOf(now);
    const bool quiet = hour && NotificationPolicy::isQuiet(*hour, settings.quietHoursEnabled,
                                                           static_cast<int>(settings.quietHoursStart),
                                                           static_cast<int>(settings.quietHoursEnd));
    // Alerts held back by the settings still move the cursor: they are dropped, not postponed, so
    // the end of quiet hours does not release a burst of old notifications.
    if (!settings.notificationsEnabled || settings.notificationLevelCritical == NotificationLevel::off || quiet) {
        advanceCursor(fresh);
        logger_.info("[notifications] {} alerte(s) critique(s) non notifiée(s) (réglages)", {pub(fresh.size())});
        return;
    }
    // Sorted newest first so that the cap keeps the latest alerts; those with equal timestamps
    // stay in list order.
    std::vector<const SecurityAlert*> newest = fresh;
    std::stable_sort(newest.begin(), newest.end(),
                     [](const SecurityAlert* a, const SecurityAlert* b) { return a->timestamp > b->timestamp; });
    const std::size_t count = std::min(newest.size(), kMaxPerDispatch);
    for (std::size_t i = 0; i < count; ++i) send(*newest[i], settings.notificationLevelCritical);
    // The cursor passes all the fresh alerts, not just those sent. With eight fresh alerts the
    // five newest are notified and the other three are never sent afterwards.
    advanceCursor(fresh);
    logger_.notice("[notifications] {} alerte(s) critique(s) notifiée(s) sur {}", {pub(count), pub(fresh.size())});
}

void AlertNotificationCenter::advanceCursor(const std::vector<const SecurityAlert*>& alerts) {
    if (alerts.empty()) return;
    // The list is not assumed to be in time order, so the maximum is searched. dispatch() passes
    // only alerts later than the cursor and not after now, so the cursor moves forward and never
    // beyond the present.
    double latest = alerts.front()->timestamp;
    for (const auto* alert : alerts) latest = std::max(latest, alert->timestamp);
    lastNotifiedTimestamp_ = latest;
    if (env_.defaults) env_.defaults->set(kCursorKey, PlistValue(latest));
    if (observer_) observer_();
}

void AlertNotificationCenter::send(const SecurityAlert& alert, NotificationLevel level) {
    un::Request request;
    // The identifier derives from the alert's own, so the same alert gives the same request
    // identifier each time; the prefix keeps it apart from the "notice-" ones.
    request.identifier = "alert-" + alert.id.string();
    request.content.title = alert.title;
    request.content.subtitle = Localized::appName(alert.appName, alert.origin);
    request.content.body = alert.body;
    // Only the level with sound plays one. The silent level is also delivered as passive, while
    // the others are active.
    request.content.defaultSound = level == NotificationLevel::withSound;
    request.content.interruptionLevel =
        level == NotificationLevel::silent ? un::InterruptionLevel::passive : un::InterruptionLevel::active;
    request.content.userInfo = {{"alertId", alert.id.string()}};
    addRequest(request);
}

void AlertNotificationCenter::addRequest(const un::Request& request) {
    // The completion may come after this centre is gone: it keeps its own logger.
    env_.center->add(request, [logger = logger_](std::optional<std::string> error) {
        if (error) logger.error("[notifications] add() KO : {}", {pub(*error)});
    });
}

void AlertNotificationCenter::notice(const std::string& id, const std::string& title, const std::string& body) {
    if (!authorised_) {
        logger_.info("[notifications] avis « {} » non envoyé (autorisation non accordée)", {pub(id)});
        return;
    }
    un::Request request;
    request.identifier = "notice-" + id;
    request.content.title = title;
    request.content.body = body;
    request.content.defaultSound = true;
    addRequest(request);
    logger_.notice("[notifications] avis « {} » envoyé", {pub(id)});
}

void AlertNotificationCenter::setOpenAlertHandler(NotificationClickRouter::Handler handler) {
    clicks_.setHandler(std::move(handler));
}

void AlertNotificationCenter::handleClick(const UUID& alertID) { clicks_.click(alertID); }

std::optional<UUID> AlertNotificationCenter::alertID(const std::map<std::string, std::string>& userInfo) {
    // Notices carry no such entry, so clicking one yields no identifier and opens nothing.
    auto it = userInfo.find("alertId");
    if (it == userInfo.end()) return std::nullopt;
    return UUID::parse(it->second);
}

un::PresentationOptions AlertNotificationCenter::willPresent(const un::Request&) {
    return un::PresentationOptions{true, true, true};
}

void AlertNotificationCenter::didReceive(const un::Response& response, std::function<void()> done) {
    // Only the default action, a click on the notification itself, opens the alert; other
    // responses are just acknowledged.
    if (response.actionIdentifier == un::kDefaultActionIdentifier) {
        if (auto id = alertID(response.request.content.userInfo))
            env_.onMain([this, id = *id] { handleClick(id); });
    }
    // Called for every response, and without waiting for the click handling queued above.
    if (done) done();
}

}  // namespace quorrin
