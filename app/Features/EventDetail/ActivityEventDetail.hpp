#pragma once
// The detail pane of one activity event, beside the journal of the activity screen. Its tab
// bar switches between "Détails" (the event explained: header, observed facts, context, the
// "Accès bloqué" allowances for a refused access, the monitoring actions) and "Évaluation"
// (the assessment panel of the same event). It keeps only its tab, whether the new-rule
// sheet is open and the confirmation of an allowance; everything else is read from the
// event and the app state, and redrawn when the state changes. A new event needs a new pane.
#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Features/EventDetail/BlockedAccessAllowance.hpp"
#include "app/Features/EventDetail/EventDetailLogic.hpp"
#include "app/Features/EventDetail/EventExport.hpp"
#include "app/Models/ActivityEvent.hpp"

class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quorrin {

class AddRuleSheet;
class AppState;
class AssessmentCoordinator;
class AssessmentView;
class DSBanner;
class DSLabel;
class DSStatusBadge;
class DetailFact;
class DetailTabButton;
class OwnerAuthenticator;
class ProtectionSettingsFile;

class ActivityEventDetail : public QWidget {
    Q_OBJECT
public:
    // What the pane works with besides the app state. `standard()` takes the coordinator
    // of the app's environment, the user's Protection settings file, the live owner check,
    // the live clock and the save dialog.
    struct Environment {
        AssessmentCoordinator* coordinator = nullptr;
        const ProtectionSettingsFile* protectionFile = nullptr;
        OwnerAuthenticator* authenticator = nullptr;
        std::function<double()> now;
        // Empty: the live export steps, with the pane as parent of its dialogs.
        std::optional<EventExport::Environment> exporting;

        static Environment standard();
    };

    ActivityEventDetail(AppState& state, const ActivityEvent& event, QWidget* parent = nullptr);
    ActivityEventDetail(AppState& state, const ActivityEvent& event, Environment environment, QWidget* parent = nullptr);
    ~ActivityEventDetail() override;

    const ActivityEvent& event() const { return event_; }
    DetailTab selectedTab() const { return selectedTab_; }
    bool showRuleSheet() const { return ruleSheet_ != nullptr; }
    const std::optional<std::string>& allowedUntil() const { return allowedUntil_; }
    bool isBlockedAccess() const { return event_.isBlockedAccess(); }
    std::optional<SecurityAlert> linkedAlert() const;

    // --- Actions, as the buttons run them ---
    void selectTab(DetailTab tab);
    void showAssessment() { selectTab(DetailTab::assessment); }
    void createRule();
    void exportEvent();
    void ignoreAlert();
    void allowForOneHour();
    void allowForGood();

    // --- Parts, for the screen and for tests ---
    DetailTabButton* tabButton(DetailTab tab) const;
    QScrollArea* detailsScroll() const { return detailsScroll_; }
    // The panel of the assessment tab, while that tab is shown.
    AssessmentView* assessmentView() const { return assessment_; }
    AddRuleSheet* ruleSheet() const { return ruleSheet_; }
    DSLabel* titleLabel() const { return title_; }
    DSStatusBadge* severityBadge() const { return badge_; }
    DSLabel* targetLabel() const { return target_; }
    const std::vector<DetailFact*>& factRows() const { return facts_; }
    DSBanner* unattributedBanner() const { return unattributed_; }
    DSLabel* contextLabel() const { return context_; }
    // The "Accès bloqué" section and its three states (only for a refused access).
    QWidget* blockedSection() const { return blocked_; }
    DSLabel* refusalLabel() const { return refusal_; }
    QWidget* allowancePanel() const { return allowance_; }
    DSLabel* instructionLabel() const { return instruction_; }
    QPushButton* oneHourButton() const { return oneHour_; }
    QPushButton* foreverButton() const { return forever_; }
    DSLabel* nothingToAllowLabel() const { return nothingToAllow_; }
    DSBanner* allowedBanner() const { return allowedBanner_; }
    DSLabel* protectionCaption() const { return protectionCaption_; }
    QPushButton* assessmentButton() const { return assessmentButton_; }
    QPushButton* ruleButton() const { return ruleButton_; }
    QPushButton* exportButton() const { return exportButton_; }
    QPushButton* ignoreButton() const { return ignoreButton_; }
    DSLabel* severityNote() const { return severityNote_; }

private:
    QWidget* buildTabBar();
    QWidget* buildDetails();
    QWidget* buildBlockedSection(QWidget* parent);
    void refresh();
    void setSeverityBadge(DSStatusKind kind);
    void setAllowedUntil(std::optional<std::string> text);

    AppState& state_;
    ActivityEvent event_;
    Environment environment_;
    DetailTab selectedTab_ = DetailTab::details;
    std::optional<std::string> allowedUntil_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::vector<DetailTabButton*> tabs_;
    QVBoxLayout* body_ = nullptr;
    QScrollArea* detailsScroll_ = nullptr;
    AssessmentView* assessment_ = nullptr;
    AddRuleSheet* ruleSheet_ = nullptr;
    DSLabel* title_ = nullptr;
    DSStatusBadge* badge_ = nullptr;
    DSStatusKind badgeKind_ = DSStatusKind::neutral;
    QVBoxLayout* headerColumn_ = nullptr;
    DSLabel* target_ = nullptr;
    std::vector<DetailFact*> facts_;
    DSBanner* unattributed_ = nullptr;
    DSLabel* context_ = nullptr;
    QWidget* blocked_ = nullptr;
    DSLabel* refusal_ = nullptr;
    QWidget* allowance_ = nullptr;
    DSLabel* instruction_ = nullptr;
    QPushButton* oneHour_ = nullptr;
    QPushButton* forever_ = nullptr;
    DSLabel* nothingToAllow_ = nullptr;
    QWidget* allowedHolder_ = nullptr;
    DSBanner* allowedBanner_ = nullptr;
    DSLabel* protectionCaption_ = nullptr;
    QPushButton* assessmentButton_ = nullptr;
    QPushButton* ruleButton_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QPushButton* ignoreButton_ = nullptr;
    DSLabel* severityNote_ = nullptr;
};

// One tab of the pane's tab bar: symbol, title, the severity dot on "Évaluation", and a
// 2-point bar under it while selected.
class DetailTabButton : public QAbstractButton {
    Q_OBJECT
public:
    DetailTabButton(DetailTab tab, std::optional<DSStatusKind> dot, QWidget* parent = nullptr);
    DetailTab tab() const { return tab_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    // The severity dot, when the tab carries one.
    QWidget* dot() const { return dot_; }
    DSLabel* titleLabel() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DetailTab tab_;
    bool selected_ = false;
    class DSSymbolView* icon_;
    DSLabel* title_;
    QWidget* dot_ = nullptr;
};

}  // namespace quorrin
