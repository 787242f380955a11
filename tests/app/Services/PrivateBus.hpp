#pragma once
// A private session bus for one test: a dbus-daemon of its own (skipped cleanly where the
// program is absent), a Qt application object for QtDBus, and connections to that bus
// under distinct names (a test may serve a fake desktop service on one and use another).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/TestSupport.hpp"

namespace quorrin::test {

inline QCoreApplication& qtCore() {
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

class PrivateBus {
public:
    PrivateBus() {
        qtCore();
        if (!std::filesystem::exists("/usr/bin/dbus-daemon")) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = spawnProcess({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, std::nullopt, -1,
                            fds[1]);
        ::close(fds[1]);
        std::string line;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(fds[0]);
        address_ = line;
    }
    ~PrivateBus() {
        for (const auto& name : names_) QDBusConnection::disconnectFromBus(name);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool ready() const { return !address_.empty(); }
    QDBusConnection connect(const QString& name) {
        names_.push_back(name);
        return QDBusConnection::connectToBus(QString::fromStdString(address_), name);
    }

    // Runs the event loop until `condition` holds (at most 10 s).
    static bool spin(const std::function<bool()>& condition) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > 10000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    std::string address_;
    std::vector<QString> names_;
};

}  // namespace quorrin::test
