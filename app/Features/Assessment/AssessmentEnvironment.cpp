#include "app/Features/Assessment/AssessmentEnvironment.hpp"

#include <QPointer>

#include <map>
#include <memory>

#include "app/Assessment/AssessmentCoordinator.hpp"

namespace quorrin {

namespace {
AssessmentCoordinator* installed = nullptr;
}

AssessmentNotifier& AssessmentNotifier::of(AssessmentCoordinator& coordinator) {
    // One notifier per coordinator address, kept for the life of the process.
    static std::map<AssessmentCoordinator*, std::unique_ptr<AssessmentNotifier>> notifiers;
    std::unique_ptr<AssessmentNotifier>& slot = notifiers[&coordinator];
    if (!slot) slot = std::make_unique<AssessmentNotifier>();
    // A coordinator made later at the same address gets the observer too.
    coordinator.setObserver([notifier = QPointer<AssessmentNotifier>(slot.get())] {
        if (notifier) emit notifier->changed();
    });
    return *slot;
}

AssessmentCoordinator* AssessmentEnvironment::coordinator() { return installed; }

void AssessmentEnvironment::setCoordinator(AssessmentCoordinator* coordinator) { installed = coordinator; }

}  // namespace quorrin
