/*
 * Hands work to the thread of the Qt application object; the queued connection defers it even when
 * the caller is already on that thread.
 */
#include "app/Services/MainQueue.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace quorrin {

void MainQueue::async(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace quorrin
