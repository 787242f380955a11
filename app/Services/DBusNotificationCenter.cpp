/*
 * Shows notifications through the desktop's D-Bus service without blocking the main thread. Calls
 * that need an answer go through whenAnswered(), which hands the reply to a callback. The
 * service's capabilities must be known before a notification is built, so add() reads them first
 * if they are missing. Each accepted notification is kept in delivered_ under the number the
 * service gave it; the signals for clicks and closings carry only that number, and the map leads
 * back to the request for the delegate.
 */
#include "app/Services/DBusNotificationCenter.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

#include "app/Base/Localized.hpp"

namespace quorrin {

namespace un = notifications;

namespace {

// Only builds the message; the caller adds the arguments and sends it.
QDBusMessage method(const char* name) {
    return QDBusMessage::createMethodCall(DBusNotificationCenter::service, DBusNotificationCenter::path,
                                          DBusNotificationCenter::interface, QString::fromLatin1(name));
}

// Calls `done` with the reply once it arrives (or fails).
void whenAnswered(const QDBusConnection& connection, const QDBusMessage& message, QObject* context,
                  std::function<void(const QDBusMessage&)> done) {
    // After 5000 milliseconds without an answer the call finishes with an error reply, so done
    // runs then too. The watcher is a child of context: if context is destroyed first, the watcher
    // goes with it and done never runs, which is what lets callbacks capture this.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(message, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* w) {
                         done(w->reply());
                         // The watcher is still emitting its signal here, so it is deleted later
                         // from the event loop and not on the spot.
                         w->deleteLater();
                     });
}

// Some errors come without a message; the error's name then stands in, so that the parentheses are
// not empty.
std::string unavailableText(const QDBusMessage& reply) {
    return Localized::format("Aucun service de notifications sur ce bureau (%@).",
                             {reply.errorMessage().isEmpty() ? reply.errorName().toStdString()
                                                             : reply.errorMessage().toStdString()});
}

}  // namespace

// Subscribes to both signals for the object's whole life. The slots are named as text and matched
// at run time, so changing a slot's name or parameters means changing it here too, as the compiler
// will not notice.
DBusNotificationCenter::DBusNotificationCenter(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    // Only the service's owner can send these (the bus checks the sender against the name).
    connection_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                        SLOT(actionInvoked(uint, QString)));
    connection_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                        SLOT(notificationClosed(uint, uint)));
}

std::shared_ptr<DBusNotificationCenter> DBusNotificationCenter::shared() {
    static const std::shared_ptr<DBusNotificationCenter> center =
        std::make_shared<DBusNotificationCenter>(QDBusConnection::sessionBus());
    return center;
}

// Each character of the input is looked at once, so the "&" of an inserted entity is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Escaping a text twice would show the entities to the
// user.
std::string DBusNotificationCenter::escapedMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Asks up to three questions in turn: is the name held, if not can it be started, and if either is
// true, what can the service do. done receives nothing on success and a reason otherwise. It may
// run before this function returns, as it does when there is no bus.
void DBusNotificationCenter::readCapabilities(std::function<void(std::optional<std::string>)> done) {
    if (!connection_.isConnected()) {
        done(Localized::format("Aucun service de notifications sur ce bureau (%@).",
                               {Localized::string("pas de bus de session")}));
        return;
    }
    // Whether a program holds the service's name, or the bus could start one: asked of the
    // bus itself, which answers at once. A call to a name nobody holds would wait for the
    // bus to try starting a program, and the answer would come long after the user asked.
    auto bus = [](const char* name) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(name));
    };
    QDBusMessage owner = bus("NameHasOwner");
    owner << QString::fromLatin1(service);
    // The callback is mutable so that done can be moved onward; just one of the two paths below
    // takes it.
    whenAnswered(connection_, owner, this, [this, bus, done = std::move(done)](const QDBusMessage& held) mutable {
        // A failed call or an empty reply reads as "not held", since value(0) then gives an
        // invalid variant, which converts to false. The second question is still asked.
        if (held.type() == QDBusMessage::ReplyMessage && held.arguments().value(0).toBool()) {
            askCapabilities(std::move(done));
            return;
        }
        // A service that is not running but can be started on demand counts as present.
        whenAnswered(connection_, bus("ListActivatableNames"), this,
                     [this, done = std::move(done)](const QDBusMessage& names) mutable {
                         if (names.type() == QDBusMessage::ReplyMessage &&
                             names.arguments().value(0).toStringList().contains(QString::fromLatin1(service))) {
                             askCapabilities(std::move(done));
                             return;
                         }
                         done(Localized::format("Aucun service de notifications sur ce bureau (%@).",
                                                {Localized::string("aucun programme ne le fournit")}));
                     });
    });
}

// Stores the capabilities only after a usable reply; on an error the set read earlier, if there is
// one, stays.
void DBusNotificationCenter::askCapabilities(std::function<void(std::optional<std::string>)> done) {
    whenAnswered(connection_, method("GetCapabilities"), this, [this, done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            done(unavailableText(reply));
            return;
        }
        std::set<std::string> found;
        for (const QString& c : reply.arguments().front().toStringList()) found.insert(c.toStdString());
        capabilities_ = std::move(found);
        done(std::nullopt);
    });
}

void DBusNotificationCenter::requestAuthorization(un::AuthorizationOptions,
                                                  std::function<void(bool, std::optional<std::string>)> done) {
    // Set before the answer is known, so a status request made in the meantime already looks at
    // the desktop. The options are not used: permission here depends only on the service
    // answering.
    asked_ = true;
    readCapabilities([done = std::move(done)](std::optional<std::string> error) {
        if (error)
            done(false, error);
        else
            done(true, std::nullopt);
    });
}

void DBusNotificationCenter::getAuthorizationStatus(std::function<void(un::AuthorizationStatus)> done) {
    // Nothing is decided before the app has asked: the desktop is not even looked at.
    if (!asked_) {
        done(un::AuthorizationStatus::notDetermined);
        return;
    }
    // Asks again each time and does not rely on the stored capabilities, so the status follows a
    // service that has come or gone since.
    readCapabilities([done = std::move(done)](std::optional<std::string> error) {
        done(error ? un::AuthorizationStatus::denied : un::AuthorizationStatus::authorized);
    });
}

void DBusNotificationCenter::add(const un::Request& request, un::ErrorCompletion done) {
    // Known capabilities are reused, which spares the bus questions for later notifications.
    if (capabilities_) {
        notify(request, std::move(done));
        return;
    }
    // The request is captured by copy because the caller's reference may no longer be valid when
    // the answer arrives.
    readCapabilities([this, request, done = std::move(done)](std::optional<std::string> error) {
        if (error) {
            if (done) done(error);
            return;
        }
        notify(request, done);
    });
}

// capabilities_ must be set before this is called, as it is read without a test. add() makes sure
// of it on both of its paths.
void DBusNotificationCenter::notify(const un::Request& request, un::ErrorCompletion done) {
    const bool markup = capabilities_->contains("body-markup");
    // The service takes one title and one body, so a subtitle becomes the first line of the body:
    // subtitle "A" and body "B" give "A", a line break, then "B". Escaping comes after the joining
    // so that it covers both.
    std::string body = request.content.subtitle.empty() ? request.content.body
                                                        : request.content.subtitle + "\n" + request.content.body;
    if (markup) body = escapedMarkup(body);
    QStringList actions;
    // Actions are sent as pairs of a key and a label. The key "default" is the one actionInvoked()
    // turns back into a click on the notification itself.
    if (capabilities_->contains("actions"))
        actions << QStringLiteral("default") << QString::fromStdString(Localized::string("Ouvrir"));
    QVariantMap hints;
    // The protocol expects urgency as a byte, hence the explicit uchar; a plain integer would
    // travel as another D-Bus type. Passive requests get 0, the others 1.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue<uchar>(request.content.interruptionLevel == un::InterruptionLevel::passive ? 0 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("fr.quorrin.app"));
    if (request.content.defaultSound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    QDBusMessage message = method("Notify");
    // The order and types of these arguments are fixed by the protocol. The 0 asks for a new
    // notification and not the replacement of an earlier one, and -1 leaves the display time to
    // the service.
    message << QStringLiteral("Quorrin") << uint(0) << QString() << QString::fromStdString(request.content.title)
            << QString::fromStdString(body) << actions << hints << int(-1);
    whenAnswered(connection_, message, this, [this, request, done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            if (done) done(reply.errorMessage().isEmpty() ? reply.errorName().toStdString() : reply.errorMessage().toStdString());
            return;
        }
        // The number exists only once the service has answered, so the request is recorded here
        // and not when it is sent.
        delivered_[reply.arguments().front().toUInt()] = request;
        if (done) done(std::nullopt);
    });
}

// Nothing to withdraw: requests are handed to the service without being queued here.
void DBusNotificationCenter::removePending(const std::vector<std::string>&) {}

// Several entries may carry the same identifier, and each of them is closed. The entry is erased
// without waiting for an answer, so the closing signal that follows finds no entry and is not
// reported to the delegate.
void DBusNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
    for (auto it = delivered_.begin(); it != delivered_.end();) {
        if (std::find(identifiers.begin(), identifiers.end(), it->second.identifier) == identifiers.end()) {
            ++it;
            continue;
        }
        QDBusMessage message = method("CloseNotification");
        message << it->first;
        connection_.call(message, QDBus::NoBlock);
        it = delivered_.erase(it);
    }
}

void DBusNotificationCenter::actionInvoked(uint id, const QString& actionKey) {
    auto it = delivered_.find(id);
    // Numbers this object did not record are ignored, in both slots.
    if (it == delivered_.end()) return;
    un::Delegate* target = delegate();
    if (!target) return;
    // The entry stays in delivered_ after a click; it leaves when the service reports the closing
    // or when removeDelivered() is called.
    const std::string action =
        actionKey == QLatin1String("default") ? std::string(un::kDefaultActionIdentifier) : actionKey.toStdString();
    target->didReceive(un::Response{action, it->second}, [] {});
}

void DBusNotificationCenter::notificationClosed(uint id, uint reason) {
    auto it = delivered_.find(id);
    if (it == delivered_.end()) return;
    // Copied because erasing destroys the stored request. The entry goes before the delegate is
    // called, so a delegate that calls removeDelivered() in return cannot disturb an iterator
    // still in use.
    const un::Request request = it->second;
    delivered_.erase(it);
    // 2: dismissed by the user.
    if (reason == 2)
        if (un::Delegate* target = delegate()) target->didReceive(un::Response{un::kDismissActionIdentifier, request}, [] {});
}

}  // namespace quorrin
