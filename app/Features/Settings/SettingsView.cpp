/*
 * Builds a row of tabs above a scroll area and swaps the widget shown below whenever the category
 * changes. Tab clicks and requests held by AppState both go through setCategory, which leaves the
 * work to showPage: it retires the old page, has the injected factory make the new one and
 * restyles the tabs. The constructor has to create the tabs, the scroll area and the column before
 * its first showPage, which uses all three. The view keeps a reference to the AppState, so the
 * state must outlive it.
 */
#include "app/Features/Settings/SettingsView.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Settings/AdvancedSettingsView.hpp"
#include "app/Features/Settings/EvaluationSettingsView.hpp"
#include "app/Features/Settings/ExclusionsSettingsView.hpp"
#include "app/Features/Settings/GeneralSettingsView.hpp"
#include "app/Features/Settings/NotificationsSettingsView.hpp"
#include "app/Features/Settings/SettingsComponents.hpp"

namespace quorrin {

namespace {
constexpr int kColumnWidth = 860;
}  // namespace

QString settingsTabTitle(SettingsCategory category) {
    switch (category) {
        case SettingsCategory::general: return settingsText("Général");
        case SettingsCategory::notifications: return settingsText("Notifications");
        case SettingsCategory::evaluation: return settingsText("Évaluation");
        case SettingsCategory::exclusions: return settingsText("Exclusions");
        case SettingsCategory::advanced: return settingsText("Avancé");
    }
    // Reached only by a value outside the enumerators; the caller then gets an empty title.
    return {};
}

QString settingsTabIcon(SettingsCategory category) {
    switch (category) {
        case SettingsCategory::general: return "gearshape.fill";
        case SettingsCategory::notifications: return "bell.fill";
        case SettingsCategory::evaluation: return "brain.head.profile";
        case SettingsCategory::exclusions: return "minus.circle.fill";
        case SettingsCategory::advanced: return "wrench.and.screwdriver.fill";
    }
    return {};
}

// Pages are made without a parent; showPage's addWidget hands them to the column. The fallback is
// an empty widget rather than null because showPage calls show() on the result unconditionally, a
// rule that an injected factory must keep too.
QWidget* SettingsView::makeLivePage(SettingsCategory category, AppState& state) {
    switch (category) {
        case SettingsCategory::general: return new GeneralSettingsView(state);
        case SettingsCategory::notifications:
            return new NotificationsSettingsView(state, NotificationsSettingsView::liveStatus());
        case SettingsCategory::evaluation: return new EvaluationSettingsView(state);
        case SettingsCategory::exclusions: return new ExclusionsSettingsView(state);
        case SettingsCategory::advanced: return new AdvancedSettingsView(state);
    }
    return new QWidget;
}

SettingsView::SettingsView(AppState& state, QWidget* parent) : SettingsView(state, &makeLivePage, parent) {}

SettingsView::SettingsView(AppState& state, PageFactory makePage, QWidget* parent)
    : QWidget(parent), state_(state), makePage_(std::move(makePage)) {
    setWindowTitle(settingsText("Réglages"));
    setAutoFillBackground(true);
    // styleTabs writes resolved colours into style sheets, which do not follow the appearance by
    // themselves, so it has to run again on each change.
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, [this] { styleTabs(); });
    // The application palette's window colour is the canvas of the current appearance.

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: page header and tabs, in a column at most 860 points wide.
    auto* headerColumn = new QWidget(this);
    headerColumn->setMaximumWidth(kColumnWidth);
    auto* header = new QVBoxLayout(headerColumn);
    header->setContentsMargins(28, 28, 28, 14);
    header->setSpacing(18);
    header->addWidget(new DSPageHeader("Réglages", QString("Comportement de l'app, notifications, évaluation et dépannage.")));

    auto* bar = new RoundedBox(DSColors::surfaceMuted(), 10);
    bar->setStroke(DSColors::border(), 1);
    bar->setAccessibleName(settingsText("Page des réglages"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(3, 3, 3, 3);
    barLayout->setSpacing(2);
    for (auto c : allCases<SettingsCategory>()) {
        auto* tab = new QToolButton(bar);
        tab->setText(settingsTabTitle(c));
        tab->setIcon(dsSymbolIcon(settingsTabIcon(c), dsSystemFont(12), DSColors::textSecondary()));
        tab->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tab->setCheckable(true);
        tab->setAutoRaise(true);
        tab->setFixedHeight(28);
        tab->setAccessibleName(settingsTabTitle(c));
        // The category is captured by value: the loop variable is gone by the time a tab is
        // clicked.
        connect(tab, &QToolButton::clicked, this, [this, c] { setCategory(c); });
        barLayout->addWidget(tab);
        tabs_[c] = tab;
    }
    tabBar_ = bar;
    header->addWidget(bar, 0, Qt::AlignLeft);
    // The column keeps at most 860 points, on the leading side as every section's page:
    // the title does not move when the user goes from one section to this one.
    auto* headerRow = new QHBoxLayout;
    // With stretches of 1000 to 1 the column takes nearly the whole width until it reaches its
    // maximum, and the spacer gets the rest. A 1200-point row gives 860 to the column and 340 to
    // the empty trailing side. The page column below uses the same factors to stay aligned.
    headerRow->addWidget(headerColumn, 1000);
    headerRow->addStretch(1);
    layout->addLayout(headerRow);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // A permanent bar keeps the viewport's width the same for short and long pages, which the
    // header's right margin further down depends on.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* holder = new QWidget;
    auto* holderLayout = new QHBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    column_ = new QWidget(holder);
    column_->setMaximumWidth(kColumnWidth);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(28, 8, 28, 28);
    holderLayout->addWidget(column_, 1000, Qt::AlignTop);
    holderLayout->addStretch(1);
    dsSetScrollContent(scroll_, holder);
    layout->addWidget(scroll_, 1);
    // The header's row is as wide as the page's beside the scroll bar.
    headerRow->setContentsMargins(0, 0, scroll_->verticalScrollBar()->sizeHint().width(), 0);

    connect(&state_, &AppState::changed, this, [this] {
        // Only a change of the request itself is applied here; the first showing covers
        // the value held when the page is drawn.
        if (state_.settingsRequest() != lastSeenRequest_) {
            // Recorded before applyRequest, which clears the request: if that clearing emits
            // changed again, the nested call compares against the new value, stores the empty one
            // and finds nothing to apply. Storing the empty value also lets the same category be
            // requested again later. While the view is hidden the request stays pending for
            // showEvent.
            lastSeenRequest_ = state_.settingsRequest();
            if (isVisible()) applyRequest();
        }
    });
    // Taking the current value as seen leaves a request that is already pending to the first
    // showing, instead of applying it at the next unrelated change.
    lastSeenRequest_ = state_.settingsRequest();
    showPage();
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as a restored window, and do not
    // count as opening the page.
    if (!event->spontaneous()) applyRequest();
}

void SettingsView::applyRequest() {
    const auto request = state_.settingsRequest();
    if (!request) return;
    setCategory(*request);
    // Cleared after the switch, and only if still set, since building the page runs other code
    // that may have cleared it. The local copy keeps the category valid meanwhile.
    if (state_.settingsRequest()) state_.setSettingsRequest(std::nullopt);
}

void SettingsView::setCategory(SettingsCategory category) {
    // The test on page_ lets a call through when no page exists yet, even for the default
    // category.
    if (category == category_ && page_) return;
    category_ = category;
    showPage();
}

void SettingsView::showPage() {
    if (page_) {
        page_->hide();
        // Deletion waits for the event loop because the switch may have been started by a signal
        // from the old page itself. Hiding it first takes it out of the layout at once, so the two
        // pages do not share the column.
        page_->deleteLater();
    }
    page_ = makePage_(category_, state_);
    columnLayout_->addWidget(page_);
    page_->show();
    // Every page opens at its top, whatever the previous one had been scrolled to.
    scroll_->verticalScrollBar()->setValue(0);
    styleTabs();
}

void SettingsView::styleTabs() {
    for (const auto& [c, tab] : tabs_) {
        const bool selected = c == category_;
        tab->setChecked(selected);
        tab->setFont(dsSystemFont(12, selected ? QFont::DemiBold : QFont::Medium));
        // The selected tab is drawn as the app's chosen segment, the others on nothing, in the colours of
        // the current appearance (the style's own checked face is a light grey in both).
        const QColor ink = (selected ? DSColors::canvas() : DSColors::textSecondary()).resolve(tab);
        const QColor face = selected ? DSColors::accentContent().resolve(tab) : QColor(Qt::transparent);
        // HexArgb keeps the alpha: the transparent face becomes #00000000, where the plain name
        // would give #000000, an opaque black.
        tab->setStyleSheet(QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 7px; "
                                          "padding: 0 8px; }")
                               .arg(ink.name(QColor::HexArgb), face.name(QColor::HexArgb)));
        QPalette p = tab->palette();
        p.setColor(QPalette::ButtonText, ink);
        tab->setPalette(p);
        tab->setIcon(dsSymbolIcon(settingsTabIcon(c), dsSystemFont(12), selected ? DSColors::canvas()
                                                                                   : DSColors::textSecondary()));
    }
}

}  // namespace quorrin
