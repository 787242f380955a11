/*
 * Delivers named notifications to the observers registered under that name. post() calls them
 * directly, while postLater() queues the same call on the main queue.
 */
#include "app/Services/AppNotificationCenter.hpp"

#include <vector>

#include "app/Services/MainQueue.hpp"

namespace quorrin {

AppNotificationCenter& AppNotificationCenter::defaultCenter() {
    static AppNotificationCenter center;
    return center;
}

int AppNotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard guard(lock_);
    int token = nextToken_++;
    observers_.emplace(token, Entry{std::move(name), std::move(observer)});
    return token;
}

void AppNotificationCenter::removeObserver(int token) {
    std::lock_guard guard(lock_);
    observers_.erase(token);
}

void AppNotificationCenter::post(const std::string& name, const std::string& object) {
    // The observers are copied under the lock and called after its release, so one may add or
    // remove observers without deadlocking. One removed meanwhile can still receive this post.
    std::vector<Observer> targets;
    {
        std::lock_guard guard(lock_);
        for (const auto& [token, entry] : observers_)
            if (entry.name == name) targets.push_back(entry.observer);
    }
    for (const auto& observer : targets) observer(object);
}

void AppNotificationCenter::postLater(const std::string& name, const std::string& object) {
    MainQueue::async([this, name, object] { post(name, object); });
}

}  // namespace quorrin
