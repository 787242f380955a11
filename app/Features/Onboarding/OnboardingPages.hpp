#pragma once
// The six pages of the first-run wizard and their building blocks: the page header, the
// status badge of a prerequisite, the welcome bullets, the numbered instruction rows, the
// summary rows and the small buttons. A page is built from the wizard's facts and never
// moves between steps; its buttons call back into the wizard.
//
// Parts that tests and the wizard look up carry object names: "stepStatusBadge",
// "registerButton", "openSettingsButton", "openFDAButton", "activateNotificationsButton",
// "openNotificationSettingsButton", "registrationError", "extensionInstructions",
// "summaryRow", "closingNotice".
#include <QWidget>

#include <functional>
#include <string>

#include "app/DesignSystem/DSColors.hpp"
#include "app/Features/Onboarding/OnboardingLogic.hpp"

class QLabel;

namespace quorrin {

class DSDot;
class DSLabel;

struct OnboardingPageActions {
    std::function<void()> registerDaemon;
    std::function<void()> requestNotifications;
    // The Endpoint Security panel shown on the extension's page.
    std::function<QWidget*(QWidget* parent)> endpointSecurityPanel;
};

// The badge of a prerequisite: a dot (pulsing while incomplete) and a text on a rounded
// chip of the kind's colour at 10 % opacity.
class OnboardingStatusBadge : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingStatusBadge(const OnboardingLogic::Badge& badge, QWidget* parent = nullptr);
    const OnboardingLogic::Badge& badge() const { return badge_; }
    DSDot* dot() const { return dot_; }
    // The shown (looked-up) text.
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingLogic::Badge badge_;
    DSDot* dot_;
    DSLabel* text_;
};

// One line of the closing summary: symbol and label, then a status badge with the value.
class OnboardingSummaryRow : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSummaryRow(const OnboardingLogic::SummaryRow& row, QWidget* parent = nullptr);
    const OnboardingLogic::SummaryRow& row() const { return row_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingLogic::SummaryRow row_;
};

struct OnboardingPages {
    OnboardingPages() = delete;

    // The page of `step`, a vertical stack (spacing 24) with no margins.
    static QWidget* make(OnboardingStep step, const OnboardingFacts& facts, const OnboardingPageActions& actions,
                         QWidget* parent = nullptr);
    // The facts that the page of `step` shows; the page is built again only when they
    // change. The extension's page keeps its panel and only shows or hides its
    // instructions (see `update`).
    static OnboardingFacts shownFacts(OnboardingStep step, const OnboardingFacts& facts);
    // Brings a page up to date without building it again.
    static void update(QWidget* page, OnboardingStep step, const OnboardingFacts& facts);

    // A text with inline emphasis ("**bold**", "*italic*") drawn as rich text, wrapping;
    // its accessible name is the text without the emphasis marks.
    static DSLabel* markdownLabel(const std::string& key, const QFont& font, const DSColor& color, QWidget* parent);
    // Opens the notifications pane of System Settings.
    static void openNotificationSettings();
    static constexpr const char* notificationSettingsURL = "x-apple.systempreferences:com.apple.preference.notifications";
};

}  // namespace quorrin
