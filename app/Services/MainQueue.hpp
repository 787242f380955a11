#pragma once
// The app's main thread as a queue: work posted from any thread runs in a later turn of
// the Qt event loop; without an application object it runs at once on the caller's thread.
#include <functional>

namespace quorrin {

struct MainQueue {
    static void async(std::function<void()> work);
};

}  // namespace quorrin
