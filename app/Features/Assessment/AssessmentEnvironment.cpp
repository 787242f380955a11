#include "app/Features/Assessment/AssessmentEnvironment.hpp"

#include <QPointer>

#include <map>

#include "app/Assessment/AssessmentCoordinator.hpp"

namespace quorrin {

namespace {
AssessmentCoordinator* installed = nullptr;
}

AssessmentNotifier& AssessmentNotifier::of(AssessmentCoordinator& coordinator) {
    static std::map<AssessmentCoordinator*, QPointer<AssessmentNotifier>> notifiers;
    QPointer<AssessmentNotifier>& slot = notifiers[&coordinator];
    if (!slot) slot = new AssessmentNotifier;
    // A coordinator made later at the same address gets the observer too.
    coordinator.setObserver([notifier = slot] {
        if (notifier) emit notifier->changed();
    });
    return *slot;
}

AssessmentCoordinator* AssessmentEnvironment::coordinator() { return installed; }

void AssessmentEnvironment::setCoordinator(AssessmentCoordinator* coordinator) { installed = coordinator; }

}  // namespace quorrin
