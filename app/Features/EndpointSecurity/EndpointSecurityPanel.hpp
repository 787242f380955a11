#pragma once
// Where the Endpoint Security extension stands (badge and explanation) and the one or two
// actions that move it forward. While on screen it re-reads the system's view of the
// extension and pings the daemon every 3 seconds.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "app/Base/DSStatusKind.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"

class QPushButton;
class QTimer;

namespace quorrin {

class AppState;
class DSLabel;
class DSStatusBadge;

struct EndpointSecurityPanelTexts {
    static std::string badgeLabel(EndpointSecurityState state);
    static DSStatusKind badgeKind(EndpointSecurityState state);
    static std::string explanation(EndpointSecurityState state);
    // The system service runs but no background service answers: nothing hands it the zones
    // nor takes its findings, so it is not shown as working.
    static bool waitsForService(EndpointSecurityState state, bool serviceRunning) {
        return state == EndpointSecurityState::enabledUnconfirmed && !serviceRunning;
    }
    static constexpr const char* waitingLabel = "En attente du service en arrière-plan";
    static std::string waitingExplanation();
    // "Activer" is offered only while the extension is off and activating it can work here.
    static bool offersActivation(EndpointSecurityState state, bool activationAvailable);
    static constexpr const char* approvalPaneURL =
        "x-apple.systempreferences:com.apple.LoginItems-Settings.extension";
    static constexpr const char* fullDiskAccessPaneURL =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
};

class EndpointSecurityPanel : public QWidget {
    Q_OBJECT
public:
    explicit EndpointSecurityPanel(AppState& state, bool explainsActiveState = true, QWidget* parent = nullptr);
    EndpointSecurityPanel(AppState& state, EndpointSecurityExtension& ext, bool explainsActiveState,
                          QWidget* parent = nullptr);
    ~EndpointSecurityPanel() override;

    EndpointSecurityState current() const;
    DSStatusBadge* badge() const { return badge_; }
    DSLabel* explanationLabel() const { return explanation_; }
    DSLabel* failureLabel() const { return failure_; }
    QPushButton* activateButton() const { return activate_; }
    QPushButton* openApprovalButton() const { return openApproval_; }
    QPushButton* openFullDiskAccessButton() const { return openFullDiskAccess_; }
    QPushButton* deactivateButton() const { return deactivate_; }

    // One pass of the refresh loop: the system's view, then a daemon ping.
    void refreshOnce(std::function<void()> done = {});

signals:
    // The state shown changed.
    void stateChanged(EndpointSecurityState state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();
    std::optional<EndpointSecurityState> shown_;
    void loop();
    static void open(const std::string& address);

    AppState& state_;
    EndpointSecurityExtension& ext_;
    bool explainsActiveState_;
    std::function<void()> previousObserver_;
    DSStatusBadge* badge_ = nullptr;
    QWidget* badgeRow_ = nullptr;
    DSLabel* explanation_ = nullptr;
    DSLabel* failure_ = nullptr;
    QPushButton* activate_ = nullptr;
    QPushButton* openApproval_ = nullptr;
    QPushButton* openFullDiskAccess_ = nullptr;
    QPushButton* deactivate_ = nullptr;
    QTimer* timer_ = nullptr;
    bool looping_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quorrin
