#pragma once
// Where the screens find the app's assessment coordinator (the app installs it at launch),
// and a signal for its changes that any number of views can follow: the coordinator tells
// one observer, which the notifier becomes.
#include <QObject>

namespace quorrin {

class AssessmentCoordinator;

class AssessmentNotifier : public QObject {
    Q_OBJECT
public:
    // The notifier of `coordinator`, made on first use; it (re)installs itself as the
    // coordinator's observer.
    static AssessmentNotifier& of(AssessmentCoordinator& coordinator);

signals:
    // After every change of the coordinator's results, runs or state.
    void changed();

private:
    using QObject::QObject;
};

struct AssessmentEnvironment {
    AssessmentEnvironment() = delete;
    // The coordinator of the main window's screens; none until the app installs it.
    static AssessmentCoordinator* coordinator();
    static void setCoordinator(AssessmentCoordinator* coordinator);
};

}  // namespace quorrin
