#pragma once
// The app's default notification centre: named notifications with an object text, posted
// to the observers registered under that name. Observers run on the main thread.
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace quorrin {

class AppNotificationCenter {
public:
    using Observer = std::function<void(const std::string& object)>;

    static AppNotificationCenter& defaultCenter();

    // A token for removeObserver().
    int addObserver(std::string name, Observer observer);
    void removeObserver(int token);

    // Calls the observers of `name` now, on the caller's thread.
    void post(const std::string& name, const std::string& object);
    // Posts in a later turn of the main thread's event loop; at once when the app has no
    // event loop object (command-line tools, tests without one).
    void postLater(const std::string& name, const std::string& object);

private:
    struct Entry {
        std::string name;
        Observer observer;
    };
    std::mutex lock_;
    int nextToken_ = 1;
    std::map<int, Entry> observers_;
};

}  // namespace quorrin
