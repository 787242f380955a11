#pragma once
// The first-run wizard, shown by the main window in place of the navigation until the user
// finishes it: a header with the brand, the step counter and the progress bar, the page of
// the current step in a scroll area, and a footer with "Retour", "Passer pour le moment"
// and the step's own forward button. It registers the daemon, checks Full Disk Access,
// activates the Endpoint Security extension (when the app bundle holds it) and asks for
// notification permission, and never insists: only two forward buttons wait for a
// condition. "Terminer" marks the app as onboarded.
//
// The launch agent's status, the daemon's ping and the notification permission are read
// when the wizard is first shown and again each time the app becomes active.
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/Features/Onboarding/OnboardingLogic.hpp"

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorrin {

class AlertNotificationCenter;
class AppState;
class DaemonRegistration;
class DSLabel;
class EndpointSecurityExtension;
class ServiceManager;
class UserDefaults;

// The services the wizard talks to; `live()` gives the app's own.
struct OnboardingEnvironment {
    ServiceManager* serviceManager = nullptr;  // the launch agent of the wizard's registration
    UserDefaults* defaults = nullptr;          // where a registration records its definition
    EndpointSecurityExtension* extension = nullptr;
    AlertNotificationCenter* notifications = nullptr;
    // Whether the system has a full-disk-access permission to grant; unset: where a settings
    // pane grants it (none on Linux).
    std::function<bool()> fullDiskAccessOffered;
    // Whether the desktop has a tray for the app's icon; unset: it has.
    std::function<bool()> trayAvailable;
    static OnboardingEnvironment live();
};

// One capsule of the progress bar.
class OnboardingProgressCapsule : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingProgressCapsule(QWidget* parent = nullptr);
    bool filled() const { return filled_; }
    void setFilled(bool filled);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool filled_ = false;
};

class OnboardingView : public QWidget {
    Q_OBJECT
public:
    using Step = OnboardingStep;
    static constexpr int kMinimumWidth = 720;
    static constexpr int kMinimumHeight = 560;

    explicit OnboardingView(AppState& state, QWidget* parent = nullptr);
    OnboardingView(AppState& state, OnboardingEnvironment environment, QWidget* parent = nullptr);
    ~OnboardingView() override;

    Step currentStep() const { return currentStep_; }
    notifications::AuthorizationStatus notificationStatus() const { return notificationStatus_; }
    const DaemonRegistration& registration() const { return *registration_; }

    // Derived on every read.
    std::vector<Step> steps() const;
    int stepIndex() const;
    std::optional<Step> stepAfter(Step step) const;
    std::optional<Step> stepBefore(Step step) const;
    OnboardingFacts facts() const;

    // What the wizard shows.
    DSLabel* counterLabel() const { return counter_; }
    const std::vector<OnboardingProgressCapsule*>& capsules() const { return capsules_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* skipButton() const { return skip_; }
    QPushButton* primaryButton() const { return primary_; }
    // The current step's page.
    QWidget* page() const { return page_; }
    // Room for the header, the current step's page whole (no scrolling) and the footer, at
    // least the minimum size.
    QSize sizeHint() const override;
    int tallestPageHeight() const;

public slots:
    // The footer's buttons, as the user presses them.
    void goBack();
    void skipStep();
    void performPrimaryAction();
    // The app became active again (back from System Settings, for instance): the launch
    // agent's status, the daemon's ping and the notification permission are read again.
    void applicationDidBecomeActive();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void growToShowTheStep();
    void refresh();
    void setCurrentStep(Step step);
    void showPage(const OnboardingFacts& facts);
    void readNotificationStatus();
    void setNotificationStatus(notifications::AuthorizationStatus status);
    void registerDaemon();
    void requestNotifications();
    QWidget* makeEndpointSecurityPanel(QWidget* parent);
    void observeExtension();
    // Runs `task` unless the wizard is gone by then.
    std::function<void()> guarded(std::function<void()> task);

    AppState& state_;
    OnboardingEnvironment env_;
    std::unique_ptr<DaemonRegistration> registration_;
    Step currentStep_ = Step::welcome;
    notifications::AuthorizationStatus notificationStatus_ = notifications::AuthorizationStatus::notDetermined;
    bool started_ = false;

    DSLabel* counter_ = nullptr;
    QHBoxLayout* progress_ = nullptr;
    std::vector<OnboardingProgressCapsule*> capsules_;
    QVBoxLayout* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    std::optional<Step> pageStep_;
    OnboardingFacts pageFacts_;
    // The tallest page's height for the facts it was measured with.
    mutable std::optional<std::pair<OnboardingFacts, int>> tallestPage_;
    QPushButton* back_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* primary_ = nullptr;

    // What the extension's observer slot held before the wizard chained itself in.
    std::shared_ptr<std::function<void()>> extensionObserver_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorrin
