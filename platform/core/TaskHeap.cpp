/*
 * Runs a scheduler's task behind a catch for every exception, logging the error's text when there
 * is one, so a throwing task cannot unwind into the thread that runs the queue.
 */
#include "platform/core/TaskHeap.hpp"

#include <exception>
#include <string>

#include "platform/core/Log.hpp"

namespace quorrin::detail {

void runGuarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        static const Logger logger("fr.quorrin.platform", "queue");
        logger.error("tâche en échec : {}", {pub(std::string(e.what()))});
    } catch (...) {
        static const Logger logger("fr.quorrin.platform", "queue");
        logger.error("tâche en échec : exception inconnue");
    }
}

}  // namespace quorrin::detail
