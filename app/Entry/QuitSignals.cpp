#include "app/Entry/QuitSignals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Log.hpp"

namespace quorrin {

namespace {

int pipeEnds[2] = {-1, -1};

extern "C" void onQuitSignal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    errno = saved;
}

void takeSignals() {
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(pipeEnds[0], numbers, sizeof numbers)) > 0) {
        static const Logger logger("fr.quorrin.app", "lifecycle");
        for (ssize_t i = 0; i < n; ++i) logger.notice("[lifecycle] signal {} reçu : l'app se ferme", {pub(int(numbers[i]))});
        // Not quit(): a signal is not a request that a window may turn down.
        QCoreApplication::exit(0);
    }
}

}  // namespace

bool QuitSignals::install() {
    if (pipeEnds[0] < 0) {
        if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, [] { takeSignals(); });
    }
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    bool all = true;
    for (int signal : handled) all = ::sigaction(signal, &action, nullptr) == 0 && all;
    return all;
}

}  // namespace quorrin
