/*
 * Lays out the whole pane once, in the constructor, from a private copy of the group and that
 * group's latest alert: header, facts, body text and action buttons, separated by dividers. A
 * click on a button goes through runAction to AlertGroupLogic::run, which hands the group's
 * identifiers and the new status to AppState. Coming back, AppState::changed reaches only refresh,
 * which rewrites the protection caption. Everything else keeps the values read at construction, so
 * a changed status or count shows only in a newly built pane.
 */
#include "app/Features/AlertGroup/AlertGroupDetail.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Features/EventDetail/DetailWidgets.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

AlertGroupDetail::AlertGroupDetail(AppState& state, const AlertGroup& group, QWidget* parent)
    : QScrollArea(parent), state_(state), group_(group) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // Taken from the member copy, not from the parameter, whose lifetime belongs to the caller.
    const SecurityAlert& latest = group_.latest();

    auto* page = new QWidget;
    auto* stack = new QVBoxLayout(page);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(18);

    // Header.
    {
        auto* header = new QWidget(page);
        auto* column = new QVBoxLayout(header);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(10);
        column->addWidget(detailEyebrow(QStringLiteral("Alerte"), header));
        title_ = new DSLabel(qText(Localized::known(latest.title)), DSTypography::title(), DSColors::textPrimary(), header);
        // Plain text shows characters such as < and & literally; with Qt's automatic detection a
        // title that looks like HTML would be laid out as rich text.
        title_->setTextFormat(Qt::PlainText);
        title_->setWordWrap(true);
        accessibilityHeading(title_);
        column->addWidget(title_);
        auto* badges = new QHBoxLayout;
        badges->setSpacing(6);
        severityBadge_ = new DSStatusBadge(latest.severity, qText(levelLabel(latest.severity)),
                                           glyphName(latest.severity), false, header);
        statusBadge_ = new DSStatusBadge(AlertGroupLogic::statusBadgeKind(latest.status), qText(rawValue(latest.status)),
                                         std::nullopt, false, header);
        badges->addWidget(severityBadge_, 0, Qt::AlignVCenter);
        badges->addWidget(statusBadge_, 0, Qt::AlignVCenter);
        badges->addStretch(1);
        column->addLayout(badges);
        if (latest.target) {
            target_ = detailTargetLabel(qText(*latest.target), header);
            column->addWidget(target_);
        }
        stack->addWidget(header);
    }
    stack->addWidget(new DetailDivider(page));

    // Observed facts.
    {
        auto* section = new QWidget(page);
        QVBoxLayout* column = detailSection(section, QStringLiteral("Faits observés"));
        // Rows enter facts_ in display order, so a row's index depends on the group: a single
        // alert gives three rows with "Occurrences" at index 1, two or more give four with it at
        // index 2.
        auto addFact = [&](const char* label, const std::string& value) {
            auto* fact = new DetailFact(QString::fromUtf8(label), qText(value), false, section);
            facts_.push_back(fact);
            column->addWidget(fact);
        };
        addFact("Dernière occurrence", DetailDateText::dateTime(latest.timestamp));
        // Relies on the alerts being ordered with the oldest last. The count test also keeps
        // back() off an empty list and leaves the row out when it could only repeat the date
        // above.
        if (group_.count() >= 2) addFact("Première occurrence", DetailDateText::dateTime(group_.alerts.back().timestamp));
        addFact("Occurrences", std::to_string(group_.count()));
        addFact("Application à l'origine", AlertGroupLogic::appText(latest));
        // The same test makes appText answer "Inconnue" in the row above, so the banner and that
        // row agree.
        if (AlertGroupLogic::isUnattributed(latest)) {
            unattributed_ = detailUnattributedBanner(QStringLiteral("Cette alerte n'est pas attribuée à une application IA."), section);
            column->addWidget(unattributed_);
        }
        stack->addWidget(section);
    }
    stack->addWidget(new DetailDivider(page));

    // What the alert says.
    {
        auto* section = new QWidget(page);
        QVBoxLayout* column = detailSection(section, QStringLiteral("Ce que dit l'alerte"));
        body_ = new DSLabel(qText(Localized::alertBody(latest.body)), DSTypography::body(), DSColors::textSecondary(),
                            section);
        body_->setTextFormat(Qt::PlainText);
        body_->setWordWrap(true);
        column->addWidget(body_);
        stack->addWidget(section);
    }
    stack->addWidget(new DetailDivider(page));

    // Monitoring actions.
    {
        auto* section = new QWidget(page);
        QVBoxLayout* column = detailSection(section, QStringLiteral("Actions de surveillance"));
        // Created empty; the refresh call that ends the constructor fills it.
        protectionCaption_ = new DSLabel({}, DSTypography::body(), DSColors::textSecondary(), section);
        protectionCaption_->setWordWrap(true);
        column->addWidget(protectionCaption_);
        std::vector<QWidget*> buttons;
        for (const auto& action : AlertGroupLogic::statusActions(latest.status)) {
            // The first action, "Marquer comme résolue" when offered, stands out.
            const bool prominent = action.target == SecurityAlert::Status::resolved;
            QPushButton* button = detailButton(qText(action.label), std::nullopt, prominent, section);
            button->setProperty("prominent", prominent);
            // The action is captured by value because the vector being looped over is a temporary
            // that is gone when a click arrives.
            connect(button, &QPushButton::clicked, this, [this, action] { runAction(action); });
            actions_.push_back(button);
            buttons.push_back(button);
        }
        column->addWidget(detailButtonRow(buttons, section));
        stack->addWidget(section);
    }
    // Takes up the spare height, so that short content stays at the top instead of spreading out.
    stack->addStretch(1);
    dsSetScrollContent(this, page);

    // With this pane as the receiver, Qt drops the connection when the pane is destroyed. The
    // direct call below is needed because the signal only reports later changes.
    connect(&state_, &AppState::changed, this, &AlertGroupDetail::refresh);
    refresh();
}

// Acts on the copied group, so alerts that joined the group after the pane was built are not
// touched.
void AlertGroupDetail::runAction(const AlertStatusAction& action) { AlertGroupLogic::run(state_, group_, action); }

void AlertGroupDetail::refresh() { protectionCaption_->setText(qText(state_.protectionHealth().caption())); }

}  // namespace quorrin
