/*
 * Draws one activity event as two tabs and runs the actions offered on it. The constructor builds
 * the details page once from its own copy of the event, and refresh fills in what depends on the
 * app state, first at construction and then on each AppState::changed. Button clicks call the
 * public action methods; an allowance that succeeds comes back through setAllowedUntil, which
 * stores its confirmation and redraws. The assessment panel lives only while its tab is selected:
 * selectTab creates it and disposes of it.
 */
#include "app/Features/EventDetail/ActivityEventDetail.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSBanner.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Assessment/AssessmentEnvironment.hpp"
#include "app/Features/Assessment/AssessmentView.hpp"
#include "app/Features/EventDetail/DetailWidgets.hpp"
#include "app/Features/Rules/AddRuleSheet.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"
#include "app/Services/ProtectionSettingsFile.hpp"
#include "platform/core/Clock.hpp"
#include "platform/ownerauth/OwnerAuthentication.hpp"

namespace quorrin {

// ---- DetailTabButton

DetailTabButton::DetailTabButton(DetailTab tab, std::optional<DSStatusKind> dot, QWidget* parent)
    : QAbstractButton(parent), tab_(tab) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(6);
    // Inside this class QAbstractButton::icon() hides the free function of the same name, so the
    // call has to be qualified.
    icon_ = new DSSymbolView(qText(quorrin::icon(tab)), dsWeighted(DSIcon::small(), QFont::Medium), DSColors::textSecondary(), this);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    const QString title = localizedText(rawValue(tab));
    title_ = new DSLabel(title, DSTypography::bodyEmphasized(), DSColors::textSecondary(), this);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    // Without a severity no box is created and dot_ stays null, which is what dot() then returns.
    if (dot) {
        dot_ = new RoundedBox(color(*dot), 3, this);
        dot_->setFixedSize(6, 6);
        row->addWidget(dot_, 0, Qt::AlignVCenter);
    }
    // The visible title is the child label. paintEvent draws no text, so giving the button the
    // same text does not show it twice.
    setText(title);
    setAccessibleName(title);
    setSelected(false);
}

// Only changes how the tab looks; switching the content is up to ActivityEventDetail::selectTab.
// The icon and label are recoloured directly, but the underline is drawn by paintEvent and needs
// the update() call.
void DetailTabButton::setSelected(bool selected) {
    selected_ = selected;
    const DSColor& tint = selected ? DSColors::accentContent() : DSColors::textSecondary();
    icon_->setColor(tint);
    title_->setColor(tint);
    update();
}

QSize DetailTabButton::sizeHint() const { return layout()->sizeHint(); }

// QAbstractButton leaves painting to its subclasses, and the icon, title and dot are child widgets
// that paint themselves, so only the underline is left to draw. In a button 36 points high it
// covers rows 34 and 35 across the full width.
void DetailTabButton::paintEvent(QPaintEvent*) {
    if (!selected_) return;
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 2, width(), 2), DSColors::accentContent().resolve(this));
}

// ---- ActivityEventDetail

ActivityEventDetail::Environment ActivityEventDetail::Environment::standard() {
    // The pointers refer to objects the pane uses but does not own or delete. The exporting field
    // is left empty because this static function has no pane to offer as parent for the dialogs;
    // exportEvent fills that gap.
    Environment e;
    e.coordinator = AssessmentEnvironment::coordinator();
    e.protectionFile = &ProtectionSettingsFile::standard();
    e.authenticator = &OwnerAuthenticator::live();
    e.now = Clock::live().wallNow;
    return e;
}

ActivityEventDetail::ActivityEventDetail(AppState& state, const ActivityEvent& event, QWidget* parent)
    : ActivityEventDetail(state, event, Environment::standard(), parent) {}

// Order matters here: the tab bar and the details page must exist before refresh and selectTab
// run, since both use the widget pointers set while building.
ActivityEventDetail::ActivityEventDetail(AppState& state, const ActivityEvent& event, Environment environment,
                                         QWidget* parent)
    : QWidget(parent), state_(state), event_(event), environment_(std::move(environment)) {
    // A supplied environment may omit the clock. allowForOneHour calls now() without testing it,
    // and calling an empty std::function throws, so the gap is filled here.
    if (!environment_.now) environment_.now = Clock::live().wallNow;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildTabBar());
    column->addWidget(new DetailDivider(this));
    // Holds the details scroll area and, while its tab is open, the assessment view. selectTab
    // shows one of them at a time.
    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(body_, 1);
    detailsScroll_ = new QScrollArea(this);
    // The page follows the width of the viewport, so word-wrapped labels reflow when the pane is
    // resized, and no horizontal scroll bar is needed.
    detailsScroll_->setWidgetResizable(true);
    detailsScroll_->setFrameShape(QFrame::NoFrame);
    detailsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailsScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    detailsScroll_->viewport()->setAutoFillBackground(false);
    dsSetScrollContent(detailsScroll_, buildDetails());
    body_->addWidget(detailsScroll_);

    connect(&state_, &AppState::changed, this, &ActivityEventDetail::refresh);
    refresh();
    // selectedTab_ already holds this value, but the call is still needed to highlight the tab
    // button.
    selectTab(DetailTab::details);
}

// Destroying the members releases alive_, and with it the weak pointer held by a pending
// allowForGood callback expires.
ActivityEventDetail::~ActivityEventDetail() = default;

QWidget* ActivityEventDetail::buildTabBar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(0);
    for (DetailTab tab : allCases<DetailTab>()) {
        std::optional<DSStatusKind> dot;
        // Only the assessment tab can carry a dot. It is decided once, when the bar is built, from
        // the severity recorded on the event.
        if (tab == DetailTab::assessment && EventDetailLogic::showsSeverityDot(event_)) dot = event_.severity;
        auto* button = new DetailTabButton(tab, dot, bar);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { selectTab(tab); });
        tabs_.push_back(button);
        row->addWidget(button);
    }
    row->addStretch(1);
    return bar;
}

// Builds the page without a parent and returns it for the constructor to hand to the scroll area.
// Parts that depend on the event alone get their final content here; the caption, severity note,
// ignore button and blocked-access texts wait for refresh.
QWidget* ActivityEventDetail::buildDetails() {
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
        column->addWidget(detailEyebrow(QStringLiteral("Événement"), header));
        title_ = new DSLabel(localizedText(event_.titleKey()), DSTypography::title(), DSColors::textPrimary(), header);
        title_->setWordWrap(true);
        column->addWidget(title_);
        // The severity every screen shows for this event; the note under it says when its
        // alert's differs from the one recorded.
        headerColumn_ = column;
        // headerColumn_ must be set first, because setSeverityBadge inserts into it. With the
        // eyebrow at index 0 and the title at 1, the first badge lands at index 2, and the note
        // and target follow it.
        setSeverityBadge(state_.shownSeverity(event_));
        severityNote_ = new DSLabel({}, DSTypography::caption(), DSColors::textSecondary(), header);
        severityNote_->setObjectName(QStringLiteral("alertSeverityNote"));
        severityNote_->setWordWrap(true);
        column->addWidget(severityNote_);
        target_ = detailTargetLabel(qText(event_.target), header);
        column->addWidget(target_);
        stack->addWidget(header);
    }
    stack->addWidget(new DetailDivider(page));

    // Observed facts.
    {
        auto* section = new QWidget(page);
        QVBoxLayout* column = detailSection(section, QStringLiteral("Faits observés"));
        for (const auto& fact : EventDetailLogic::facts(event_)) {
            auto* row = new DetailFact(qText(fact.label), qText(fact.value), fact.selectable, section);
            facts_.push_back(row);
            column->addWidget(row);
        }
        // For an attributed event unattributed_ stays null, so unattributedBanner() can return
        // null.
        if (EventDetailLogic::isUnattributed(event_)) {
            unattributed_ = detailUnattributedBanner(QStringLiteral("Ce changement n'est pas attribué à une application IA."), section);
            column->addWidget(unattributed_);
        }
        stack->addWidget(section);
    }
    stack->addWidget(new DetailDivider(page));

    // Context.
    {
        auto* section = new QWidget(page);
        QVBoxLayout* column = detailSection(section, QStringLiteral("Contexte"));
        context_ = new DSLabel(qText(EventDetailLogic::contextDescription(event_)), DSTypography::body(),
                               DSColors::textSecondary(), section);
        context_->setWordWrap(true);
        column->addWidget(context_);
        stack->addWidget(section);
    }
    stack->addWidget(new DetailDivider(page));

    // For an event that is not a blocked access, blocked_ and every widget of that section stay
    // null. refresh tests blocked_ before touching them.
    if (isBlockedAccess()) {
        blocked_ = buildBlockedSection(page);
        stack->addWidget(blocked_);
        stack->addWidget(new DetailDivider(page));
    }

    // Monitoring actions.
    {
        auto* section = new QWidget(page);
        QVBoxLayout* column = detailSection(section, QStringLiteral("Actions de surveillance"));
        protectionCaption_ = new DSLabel({}, DSTypography::body(), DSColors::textSecondary(), section);
        protectionCaption_->setWordWrap(true);
        column->addWidget(protectionCaption_);
        assessmentButton_ = detailButton(QStringLiteral("Voir l'évaluation détaillée"), QStringLiteral("wand.and.stars"),
                                         true, section);
        ruleButton_ = detailButton(QStringLiteral("Créer une règle"), QStringLiteral("plus.rectangle"), false, section);
        exportButton_ = detailButton(QStringLiteral("Exporter"), QStringLiteral("square.and.arrow.up"), false, section);
        ignoreButton_ = detailButton(QStringLiteral("Ignorer"), QStringLiteral("eye.slash"), false, section);
        connect(assessmentButton_, &QPushButton::clicked, this, &ActivityEventDetail::showAssessment);
        connect(ruleButton_, &QPushButton::clicked, this, &ActivityEventDetail::createRule);
        connect(exportButton_, &QPushButton::clicked, this, &ActivityEventDetail::exportEvent);
        connect(ignoreButton_, &QPushButton::clicked, this, &ActivityEventDetail::ignoreAlert);
        column->addWidget(detailButtonRow({assessmentButton_, ruleButton_, exportButton_, ignoreButton_}, section));
        // Only the actions that apply to this event: "Ignorer" follows its alert (refresh).
        assessmentButton_->setVisible(EventDetailLogic::offersAssessment(event_));
        ruleButton_->setVisible(EventDetailLogic::offersRule(event_));
        stack->addWidget(section);
    }
    stack->addStretch(1);
    return page;
}

// Creates all three states of the section side by side: the confirmation holder, the two allowance
// buttons and the note that nothing can be allowed. refresh decides which one is visible, so this
// must be followed by a refresh before the section is shown.
QWidget* ActivityEventDetail::buildBlockedSection(QWidget* parent) {
    auto* section = new QWidget(parent);
    QVBoxLayout* column = detailSection(section, qText(std::string(BlockedAccessAllowance::sectionTitleKey(event_))));
    refusal_ = new DSLabel({}, DSTypography::body(), DSColors::textSecondary(), section);
    // Plain text keeps the label from interpreting anything in the refusal text that looks like
    // markup.
    refusal_->setTextFormat(Qt::PlainText);
    refusal_->setWordWrap(true);
    column->addWidget(refusal_);

    // Starts empty; refresh puts the banner in once there is a confirmation to show.
    allowedHolder_ = new QWidget(section);
    auto* allowedColumn = new QVBoxLayout(allowedHolder_);
    allowedColumn->setContentsMargins(0, 0, 0, 0);
    column->addWidget(allowedHolder_);

    allowance_ = new QWidget(section);
    auto* allowanceColumn = new QVBoxLayout(allowance_);
    allowanceColumn->setContentsMargins(0, 0, 0, 0);
    allowanceColumn->setSpacing(10);
    instruction_ = new DSLabel({}, DSTypography::caption(), DSColors::textTertiary(), allowance_);
    instruction_->setTextFormat(Qt::PlainText);
    instruction_->setWordWrap(true);
    allowanceColumn->addWidget(instruction_);
    oneHour_ = detailButton(QStringLiteral("Autoriser pour une heure"), QStringLiteral("clock"), false, allowance_);
    forever_ = detailButton(QStringLiteral("Autoriser toujours"), QStringLiteral("checkmark.shield"), false, allowance_);
    connect(oneHour_, &QPushButton::clicked, this, &ActivityEventDetail::allowForOneHour);
    connect(forever_, &QPushButton::clicked, this, &ActivityEventDetail::allowForGood);
    allowanceColumn->addWidget(detailButtonRow({oneHour_, forever_}, allowance_));
    column->addWidget(allowance_);

    nothingToAllow_ = new DSLabel(qText(BlockedAccessAllowance::nothingToAllowText()), DSTypography::caption(),
                                  DSColors::textTertiary(), section);
    nothingToAllow_->setWordWrap(true);
    column->addWidget(nothingToAllow_);
    return section;
}

// Replaces the badge widget when the kind changes, keeping its place in the header.
void ActivityEventDetail::setSeverityBadge(DSStatusKind kind) {
    // badgeKind_ starts as neutral, so the kind alone cannot tell whether a badge exists. Testing
    // badge_ too makes sure a first neutral badge is still created.
    if (badge_ && badgeKind_ == kind) return;
    // The index has to be read before the old badge leaves the layout. A badge at index 2 is taken
    // out and its successor goes in at 2, above the note; with no badge yet, the new one goes at
    // the end.
    const int at = badge_ ? headerColumn_->indexOf(badge_) : headerColumn_->count();
    if (badge_) {
        headerColumn_->removeWidget(badge_);
        badge_->deleteLater();
    }
    badgeKind_ = kind;
    badge_ = new DSStatusBadge(kind, qText(levelLabel(kind)), glyphName(kind), false,
                               headerColumn_->parentWidget());
    headerColumn_->insertWidget(at, badge_, 0, Qt::AlignLeft);
}

// Searches the current alerts on every call and keeps no copy in the pane, so the result follows
// alerts that appear, change or go away.
std::optional<SecurityAlert> ActivityEventDetail::linkedAlert() const {
    return EventDetailLogic::linkedAlert(event_, state_.alerts());
}

// Brings every state-dependent part up to date. It can run at any time after construction and any
// number of times, so it must not add widgets that are already there.
void ActivityEventDetail::refresh() {
    protectionCaption_->setText(qText(state_.protectionHealth().caption()));
    // One lookup serves the button and the severity note, so both describe the same alert. Without
    // an alert the ignore button is hidden.
    const auto alert = linkedAlert();
    ignoreButton_->setText(qText(EventDetailLogic::ignoreTitle(alert)));
    ignoreButton_->setEnabled(EventDetailLogic::canIgnore(alert));
    ignoreButton_->setVisible(alert.has_value());
    setSeverityBadge(state_.shownSeverity(event_));
    const auto note = EventDetailLogic::alertSeverityNote(event_, alert);
    severityNote_->setText(qText(note.value_or(std::string())));
    severityNote_->setVisible(note.has_value());

    if (!blocked_) return;
    // Built afresh from the current zones on each pass, so a change to the zones can change the
    // refusal text and whether the buttons are offered.
    const BlockedAccessAllowance allowance(event_, state_.sensitiveZones());
    refusal_->setText(qText(allowance.refusalText()));
    // A stored confirmation takes precedence over canAllow(): once an allowance has been given
    // here, the buttons stay hidden for the life of the pane, as no caller clears the text.
    if (allowedUntil_) {
        allowance_->hide();
        nothingToAllow_->hide();
        allowedHolder_->show();
        // The banner remembers its text in a dynamic property. A state change with the same
        // confirmation keeps the existing banner, while a different text disposes of it and builds
        // another.
        if (!allowedBanner_ || allowedBanner_->property("confirmation").toString() != qText(*allowedUntil_)) {
            if (allowedBanner_) disposeWidget(allowedBanner_);
            allowedBanner_ = new DSBanner(DSStatusKind::success, QStringLiteral("checkmark.shield.fill"),
                                          localizedText("Autorisé"), qText(*allowedUntil_), nullptr, allowedHolder_);
            allowedBanner_->setProperty("confirmation", qText(*allowedUntil_));
            allowedHolder_->layout()->addWidget(allowedBanner_);
        }
    } else {
        // With no confirmation, exactly one of the buttons' panel and the note is visible,
        // depending on canAllow(). The instruction is only updated when its panel is shown.
        allowedHolder_->hide();
        allowance_->setVisible(allowance.canAllow());
        nothingToAllow_->setVisible(!allowance.canAllow());
        if (allowance.canAllow()) instruction_->setText(qText(allowance.instructionText()));
    }
}

// Returns null when no button stands for the tab.
DetailTabButton* ActivityEventDetail::tabButton(DetailTab tab) const {
    for (auto* button : tabs_)
        if (button->tab() == tab) return button;
    return nullptr;
}

// Switches highlight and content together. Selecting the assessment tab again keeps the open
// panel, while going to the details and back gives a new one.
void ActivityEventDetail::selectTab(DetailTab tab) {
    selectedTab_ = tab;
    for (auto* button : tabs_) button->setSelected(button->tab() == tab);
    if (tab == DetailTab::assessment) {
        detailsScroll_->hide();
        if (!assessment_) {
            assessment_ = new AssessmentView(state_, environment_.coordinator, event_, this);
            body_->addWidget(assessment_);
        }
        assessment_->show();
    } else {
        if (assessment_) {
            disposeWidget(assessment_);
            // Clearing the pointer makes assessmentView() return null on the details tab and lets
            // the next visit create a new panel.
            assessment_ = nullptr;
        }
        detailsScroll_->show();
    }
}

void ActivityEventDetail::createRule() {
    // A second request while a sheet is open does nothing, so there is at most one sheet per pane.
    if (ruleSheet_) return;
    ruleSheet_ = new AddRuleSheet(state_, EventDetailLogic::rulePrefill(event_), this);
    ruleSheet_->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is destroyed after closing because of WA_DeleteOnClose. Resetting the pointer
    // when it finishes avoids a dangling ruleSheet_ and allows another sheet to be opened.
    connect(ruleSheet_, &QDialog::finished, this, [this] { ruleSheet_ = nullptr; });
    ruleSheet_->setWindowModality(Qt::WindowModal);
    // show() returns at once, so the pane keeps receiving state changes while the window-modal
    // sheet blocks input to its parent window.
    ruleSheet_->show();
}

void ActivityEventDetail::exportEvent() {
    EventExport::exportEvent(event_, environment_.exporting ? *environment_.exporting : EventExport::Environment::live(this));
}

// Looks the alert up again at the click and does nothing if it is gone. The pane is not redrawn
// from here; that happens through AppState::changed.
void ActivityEventDetail::ignoreAlert() {
    const auto alert = linkedAlert();
    if (!alert) return;
    state_.updateAlertStatus(alert->id, SecurityAlert::Status::ignored);
}

// Common end of both allowance actions. The refresh is needed because storing the text does not by
// itself emit AppState::changed.
void ActivityEventDetail::setAllowedUntil(std::optional<std::string> text) {
    allowedUntil_ = std::move(text);
    refresh();
}

void ActivityEventDetail::allowForOneHour() {
    if (!environment_.protectionFile) return;
    const BlockedAccessAllowance allowance(event_, state_.sensitiveZones());
    // The clock is read at the click. An empty result leaves the section as it was, with its
    // buttons still available.
    if (auto confirmation = allowance.allowForOneHour(*environment_.protectionFile, environment_.now()))
        setAllowedUntil(std::move(confirmation));
}

// Unlike the one-hour allowance, this also needs an authenticator and reports its result through a
// callback. The clock is passed as a function rather than as a time already read.
void ActivityEventDetail::allowForGood() {
    if (!environment_.protectionFile || !environment_.authenticator) return;
    const BlockedAccessAllowance allowance(event_, state_.sensitiveZones());
    // The callback may arrive after the pane has been destroyed. It holds only a weak pointer, so
    // it can detect that without keeping anything alive.
    std::weak_ptr<int> alive = alive_;
    allowance.allowForGood(*environment_.protectionFile, *environment_.authenticator, environment_.now,
                           [this, alive](std::optional<std::string> confirmation) {
                               // The liveness test must come before any use of this. Without a
                               // confirmation the section stays unchanged.
                               if (!alive.lock() || !confirmation) return;
                               setAllowedUntil(std::move(confirmation));
                           });
}

}  // namespace quorrin
