/*
 * Builds the first-run wizard around a header with counter and progress bar, one scrolling page
 * and a footer of buttons. Events from the app state, the daemon registration, the extension and
 * the notification service lead to refresh(), which takes one snapshot with facts(), derives the
 * step sequence from it and redraws header, footer and page. Navigation goes through
 * setCurrentStep(), which ends in the same refresh(). Callbacks that may outlive the wizard test
 * the alive_ token first. The extension has a single observer slot, so the wizard chains itself in
 * and unchains in its destructor, after its page is gone.
 */
#include "app/Features/Onboarding/OnboardingView.hpp"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/DesignSystem/Components/DSOutlineButtonStyle.hpp"
#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSAppearance.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/EndpointSecurity/EndpointSecurityPanel.hpp"
#include "app/Features/Onboarding/OnboardingPages.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Features/Sidebar/SidebarImages.hpp"
#include "app/Services/AlertNotificationCenter.hpp"
#include "app/Services/DaemonRegistration.hpp"
#include "app/Services/EndpointSecurityExtension.hpp"
#include "platform/core/UserDefaults.hpp"
#include "platform/servicemanagement/ServiceManagement.hpp"
#include "platform/workspace/Workspace.hpp"

namespace quorrin {

namespace {

using L = OnboardingLogic;

// The header's background: the sidebar's gradient.
class GradientBand : public QWidget {
public:
    explicit GradientBand(QWidget* parent) : QWidget(parent) {
        // The gradient is resolved at paint time from the current rectangle and appearance, so a
        // repaint is all a change of appearance needs. The band is the connection's context, so
        // the connection ends with it.
        connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QBrush(DSColors::sidebarGradient().resolve(QRectF(rect()), this)));
    }
};

// A one-point line of the border colour.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), DSColors::border().resolve(this));
    }
};

// The extension's single observer slot, shared: calls whoever held it before, then the
// wizard while it lives.
struct ChainedObserver {
    // The wizard is held weakly because a copy of this object may stay in the slot, or in another
    // chain, after the wizard is gone; it then just forwards to `previous`.
    std::function<void()> previous;
    std::weak_ptr<std::function<void()>> wizard;
    void operator()() const {
        if (previous) previous();
        // The locked pointer keeps the function object alive for the whole call, even if the call
        // itself ends the wizard.
        if (auto observer = wizard.lock()) (*observer)();
    }
};

}  // namespace

// Leaves fullDiskAccessOffered unassigned; while that is empty, facts() asks Workspace whether the
// settings pane can be opened.
OnboardingEnvironment OnboardingEnvironment::live() {
    OnboardingEnvironment env;
    env.serviceManager = &ServiceManager::live();
    env.defaults = &UserDefaults::standard();
    env.extension = &EndpointSecurityExtension::shared();
    env.notifications = &AlertNotificationCenter::shared();
    env.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    return env;
}

OnboardingProgressCapsule::OnboardingProgressCapsule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    accessibilityHidden(this);
}

void OnboardingProgressCapsule::setFilled(bool filled) {
    // refresh() sets all capsules again at each change, so an unchanged value must not cost a
    // repaint.
    if (filled_ == filled) return;
    filled_ = filled;
    update();
}

void OnboardingProgressCapsule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // An unfilled capsule is white at 22 % opacity: 0.22 * 255 = 56.1, rounded to 56.
    p.setBrush(filled_ ? QColor(255, 255, 255) : QColor(255, 255, 255, qRound(0.22 * 255)));
    const QRectF face(rect());
    // Half the height as radius makes the ends full semicircles: 2 points at the fixed height of
    // 4.
    p.drawRoundedRect(face, face.height() / 2, face.height() / 2);
}

OnboardingView::OnboardingView(AppState& state, QWidget* parent)
    : OnboardingView(state, OnboardingEnvironment::live(), parent) {}

// The service pointers in `environment` must not be null and must outlive the wizard: they are
// dereferenced without a check, serviceManager and defaults already here. registration_ is built
// from env_, so env_ has to be initialised first.
OnboardingView::OnboardingView(AppState& state, OnboardingEnvironment environment, QWidget* parent)
    : QWidget(parent),
      state_(state),
      env_(environment),
      registration_(std::make_unique<DaemonRegistration>(*env_.serviceManager, *env_.defaults)) {
    setObjectName(QStringLiteral("OnboardingView"));
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setAutoFillBackground(true);
    // The application palette's window colour is the canvas of the current appearance.

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);

    // Header: brand, counter and progress bar on the sidebar's gradient.
    auto* header = new GradientBand(this);
    header->setObjectName(QStringLiteral("header"));
    auto* headerStack = new QVBoxLayout(header);
    headerStack->setContentsMargins(32, 24, 32, 24);
    headerStack->setSpacing(12);
    auto* brand = new QHBoxLayout();
    brand->setSpacing(16);
    auto* logo = new QLabel(header);
    const QSize logoSize(36, 42);
    logo->setPixmap(QPixmap::fromImage(
        SidebarImages::image("SidebarLogo", logoSize, std::max<qreal>(1.0, devicePixelRatioF()))));
    logo->setFixedSize(logoSize);
    logo->setObjectName(QStringLiteral("SidebarLogo"));
    accessibilityHidden(logo);
    brand->addWidget(logo, 0, Qt::AlignVCenter);
    brand->addWidget(new DSLabel(QStringLiteral("Quorrin"), DSTypography::title(), DSColor::hex(0xFFFFFF), header), 0,
                     Qt::AlignVCenter);
    brand->addStretch(1);
    counter_ = new DSLabel(QString(), DSTypography::captionEmphasized(), DSColors::sidebarCaption(), header);
    counter_->setObjectName(QStringLiteral("stepCounter"));
    brand->addWidget(counter_, 0, Qt::AlignVCenter);
    headerStack->addLayout(brand);
    progress_ = new QHBoxLayout();
    progress_->setSpacing(8);
    headerStack->addLayout(progress_);
    frame->addWidget(header);

    // The page, at most 640 points wide, centred.
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so long texts wrap and grow downwards; with the
    // horizontal bar off, anything wider would be cut.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Neither the viewport nor the content paints a background, so the wizard's own canvas shows
    // through.
    scroll_->viewport()->setAutoFillBackground(false);
    auto* scrolled = new QWidget(scroll_);
    scrolled->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(scrolled);
    centring->setContentsMargins(0, 0, 0, 0);
    centring->addStretch(1);
    auto* column = new QWidget(scrolled);
    column->setMaximumWidth(640);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    content_ = new QVBoxLayout(column);
    content_->setContentsMargins(32, 32, 32, 32);
    content_->setSpacing(24);
    // Pages are inserted at index 0, above this stretch, which takes the spare height and keeps a
    // short page at the top.
    content_->addStretch(1);
    // The factors 1 : 640 : 1 give the column nearly all the width until it reaches its maximum;
    // the rest is then split evenly. In a viewport 1000 wide the column gets 640 and each side
    // 180.
    centring->addWidget(column, 640);
    centring->addStretch(1);
    dsSetScrollContent(scroll_, scrolled);
    frame->addWidget(scroll_, 1);

    frame->addWidget(new Divider(this));

    // Footer.
    auto* footer = new QWidget(this);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(24, 24, 24, 24);
    back_ = plainButton(QStringLiteral("Retour"), std::nullopt, footer);
    back_->setObjectName(QStringLiteral("backButton"));
    DSOutlineButtonStyle::apply(back_);  // the app's rounded button, not the toolkit's square one
    QSizePolicy backKeepsPlace = back_->sizePolicy();
    // A hidden button keeps its space, so the footer's layout stays the same when refresh() shows
    // or hides it.
    backKeepsPlace.setRetainSizeWhenHidden(true);
    back_->setSizePolicy(backKeepsPlace);
    buttons->addWidget(back_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    skip_ = plainButton(QStringLiteral("Passer pour le moment"), std::nullopt, footer);
    skip_->setObjectName(QStringLiteral("skipButton"));
    skip_->setFlat(true);
    QSizePolicy keepsPlace = skip_->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    skip_->setSizePolicy(keepsPlace);
    buttons->addWidget(skip_, 0, Qt::AlignVCenter);
    // This label is a placeholder: the refresh() at the end of the constructor replaces it with
    // the current step's action.
    primary_ = prominentButton(QStringLiteral("Commencer"), std::nullopt, footer);
    primary_->setObjectName(QStringLiteral("primaryButton"));
    primary_->setFont(DSTypography::bodyEmphasized());
    primary_->setMinimumHeight(30);
    buttons->addWidget(primary_, 0, Qt::AlignVCenter);
    frame->addWidget(footer);

    connect(back_, &QPushButton::clicked, this, &OnboardingView::goBack);
    connect(skip_, &QPushButton::clicked, this, &OnboardingView::skipStep);
    connect(primary_, &QPushButton::clicked, this, &OnboardingView::performPrimaryAction);
    connect(&state_, &AppState::changed, this, &OnboardingView::refresh);
    registration_->changed = guarded([this] { refresh(); });
    // Taken before the first refresh() builds a page, so that an extension panel puts itself on
    // top of the wizard's observer and the destructor can unwind the two in reverse order.
    observeExtension();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
            // The user may come back from System Settings with other permissions, so the statuses
            // are read again on activation.
            if (appState == Qt::ApplicationActive) applicationDidBecomeActive();
        });
    }
    // Has to come last: it uses the counter, the buttons, the progress layout and the page column
    // created above.
    refresh();
}

OnboardingView::~OnboardingView() {
    // Dropped first, so that guarded callbacks fired while the page is torn down no longer reach a
    // half-destroyed wizard.
    alive_.reset();
    // The extension's panel gives the observer slot back when it goes; then the wizard
    // gives back what it found there.
    delete page_;
    page_ = nullptr;
    // The slot is given back only if it still holds this wizard's own link. target() yields null
    // for another kind of observer, and comparing the pointers rules out the link of another
    // wizard.
    if (const auto* mine = env_.extension->changed.target<ChainedObserver>();
        mine && mine->wizard.lock() == extensionObserver_) {
        // Copied out first, because assigning to `changed` destroys the object that `mine` points
        // into.
        std::function<void()> previous = mine->previous;
        env_.extension->changed = std::move(previous);
    }
    extensionObserver_.reset();
}

// Wraps a task so that it does nothing once the destructor has dropped alive_. The token is tested
// just before the task and not held during it, so this covers late calls, not a wizard destroyed
// within the task.
std::function<void()> OnboardingView::guarded(std::function<void()> task) {
    return [alive = std::weak_ptr<int>(alive_), task = std::move(task)] {
        if (alive.lock()) task();
    };
}

void OnboardingView::observeExtension() {
    extensionObserver_ = std::make_shared<std::function<void()>>(guarded([this] { refresh(); }));
    // The slot's present content is copied into the new link before the link replaces it, so an
    // earlier observer goes on being called.
    env_.extension->changed = ChainedObserver{env_.extension->changed, extensionObserver_};
}

// Worked out from fresh facts at each call, never stored: the sequence can change while the wizard
// is open.
std::vector<OnboardingStep> OnboardingView::steps() const { return L::steps(facts()); }

int OnboardingView::stepIndex() const { return L::stepIndex(currentStep_, steps()); }

std::optional<OnboardingStep> OnboardingView::stepAfter(Step step) const { return L::stepAfter(step, steps()); }

std::optional<OnboardingStep> OnboardingView::stepBefore(Step step) const { return L::stepBefore(step, steps()); }

OnboardingFacts OnboardingView::facts() const {
    OnboardingFacts facts;
    facts.extensionBundled = env_.extension->isBundled();
    facts.fdaOffered = env_.fullDiskAccessOffered ? env_.fullDiskAccessOffered()
                                                  : Workspace::canOpen(FullDiskAccessProbe::settingsURL);
    // Without a callback the tray counts as available.
    facts.trayAvailable = !env_.trayAvailable || env_.trayAvailable();
    facts.daemonStatus = registration_->lastStatus();
    facts.registrationError = registration_->lastError();
    facts.fdaStatus = state_.fdaStatus();
    const auto& ping = state_.daemonPing();
    // Until the daemon has answered a ping, the extension gets "unknown" (nullopt) rather than
    // false for the linked flag.
    facts.extensionState = env_.extension->state(ping ? ping->endpointSecurityLinked : std::nullopt);
    facts.extensionActivatable = !env_.extension->activationUnavailable();
    facts.notificationStatus = notificationStatus_;
    return facts;
}

void OnboardingView::refresh() {
    // One snapshot serves the whole pass, so that counter, capsules, buttons and page agree with
    // one another.
    const OnboardingFacts now = facts();
    const std::vector<Step> sequence = L::steps(now);
    const int index = L::stepIndex(currentStep_, sequence);
    counter_->setText(QString::fromStdString(L::counterText(index, static_cast<int>(sequence.size()))));

    // Capsules are rebuilt only when the number of steps changes; otherwise the existing ones just
    // get a new fill below.
    if (capsules_.size() != sequence.size()) {
        for (auto* capsule : capsules_) {
            progress_->removeWidget(capsule);
            delete capsule;
        }
        capsules_.clear();
        for (std::size_t i = 0; i < sequence.size(); ++i) {
            auto* capsule = new OnboardingProgressCapsule(counter_->parentWidget());
            progress_->addWidget(capsule, 1);
            capsules_.push_back(capsule);
        }
    }
    for (std::size_t i = 0; i < capsules_.size(); ++i) capsules_[i]->setFilled(L::capsuleFilled(static_cast<int>(i), index));

    // Nothing to go back to on the first step: no button offers it.
    back_->setEnabled(L::backEnabled(currentStep_));
    back_->setVisible(L::backEnabled(currentStep_));
    skip_->setVisible(L::skipVisible(currentStep_));
    const L::PrimaryAction action = L::primaryAction(currentStep_, now);
    primary_->setText(localizedText(action.label));
    primary_->setEnabled(action.enabled);

    showPage(now);
}

void OnboardingView::showPage(const OnboardingFacts& facts) {
    const OnboardingFacts shown = OnboardingPages::shownFacts(currentStep_, facts);
    // If the facts this page shows are unchanged, it stays and is only updated, so its widgets
    // keep their state. The comparison uses the reduced facts, while update() gets the full ones.
    if (page_ && pageStep_ == currentStep_ && pageFacts_ == shown) {
        OnboardingPages::update(page_, currentStep_, facts);
        return;
    }
    // Must be read before pageStep_ is overwritten below.
    const bool stepChanged = pageStep_ != currentStep_;
    OnboardingPageActions actions;
    actions.registerDaemon = guarded([this] { registerDaemon(); });
    actions.requestNotifications = guarded([this] { requestNotifications(); });
    actions.endpointSecurityPanel = [this](QWidget* parent) { return makeEndpointSecurityPanel(parent); };

    QWidget* old = page_;
    QWidget* column = content_->parentWidget();
    page_ = OnboardingPages::make(currentStep_, facts, actions, column);
    content_->insertWidget(0, page_);
    if (old) {
        content_->removeWidget(old);
        // The extension's page goes at once, so that its panel hands the extension's
        // observer slot back before another panel takes it. Other pages may be going away
        // from one of their own buttons: they are disposed of in a later turn.
        if (pageStep_ == Step::programs)
            delete old;
        else
            disposeWidget(old);
    }
    pageStep_ = currentStep_;
    pageFacts_ = shown;
    // A page built again for the same step leaves the scroll position alone; a new step starts at
    // the top.
    if (stepChanged) scroll_->verticalScrollBar()->setValue(0);
}

QWidget* OnboardingView::makeEndpointSecurityPanel(QWidget* parent) {
    return new EndpointSecurityPanel(state_, *env_.extension, false, parent);
}

void OnboardingView::setCurrentStep(Step step) {
    if (step == currentStep_) return;
    currentStep_ = step;
    refresh();
    // Put off to the next turn of the event loop, because the scroll bar's range is right only
    // after the new page is laid out. Before the first show nothing is scheduled here; showEvent()
    // does it.
    if (started_) QTimer::singleShot(0, this, [this] { growToShowTheStep(); });
}

// Once laid out, the window grows (within the screen) by what the step would otherwise
// scroll; it never shrinks, so the footer stays in place from one step to the next.
void OnboardingView::growToShowTheStep() {
    // The scroll bar's maximum is the height that does not fit the viewport. For a window 640 high
    // with an excess of 180 the limit is 820; on a screen with 800 available it becomes 800 and
    // the last 20 points still scroll.
    const int excess = scroll_->verticalScrollBar()->maximum();
    if (excess <= 0) return;
    QWidget* frame = window();
    int limit = frame->height() + excess;
    if (const QScreen* screen = frame->screen()) limit = std::min(limit, screen->availableGeometry().height());
    // The max() matters when the window is already taller than the screen's available height: the
    // limit then lies below the current height and would shrink it.
    frame->resize(frame->width(), std::max(frame->height(), limit));
}

// The height of the tallest page at the window's narrowest, with the column's margins. The
// extension's page is left out: its panel is live and takes the extension's observer; the
// pages around it are taller.
int OnboardingView::tallestPageHeight() const {
    const QMargins margins = content_->contentsMargins();
    // The text width left inside the column: with a minimum width of 640 or more it is 640 - 32 -
    // 32 = 576.
    const int width = std::min(640, kMinimumWidth) - margins.left() - margins.right();
    const OnboardingFacts now = facts();
    // Measuring builds whole pages, and layouts may ask for the size hint often, so the result is
    // kept until any fact changes.
    if (tallestPage_ && tallestPage_->first == now) return tallestPage_->second;
    int tallest = 0;
    for (Step step : L::steps(now)) {
        if (step == Step::programs) continue;
        // A throwaway page without parent or actions, never shown and destroyed at the end of the
        // turn.
        std::unique_ptr<QWidget> page(OnboardingPages::make(step, now, OnboardingPageActions{}, nullptr));
        // Style and layout must be applied by hand, since a page that is never shown would
        // otherwise be measured before they take effect.
        page->ensurePolished();
        if (page->layout()) page->layout()->activate();
        int height = page->sizeHint().height();
        // Wrapping text gets taller as it gets narrower, which the plain size hint does not
        // reflect, so the larger height counts.
        if (page->hasHeightForWidth()) height = std::max(height, page->heightForWidth(width));
        tallest = std::max(tallest, height);
    }
    tallestPage_.emplace(now, tallest + margins.top() + margins.bottom());
    return tallestPage_->second;
}

// Adds up the parts of the outer layout, which has no margins or spacing. The scroll area is
// measured by its content, because Qt caps a scroll area's own size hint.
QSize OnboardingView::sizeHint() const {
    int height = 0;
    for (int i = 0; i < layout()->count(); ++i) {
        QWidget* part = layout()->itemAt(i)->widget();
        if (!part) continue;
        if (part == scroll_) {
            // Room for every step, so that the window keeps one size from the first step to
            // the last and no step needs the scroll bar.
            const QWidget* scrolled = scroll_->widget();
            int page = scrolled->sizeHint().height();
            if (scrolled->hasHeightForWidth()) page = std::max(page, scrolled->heightForWidth(kMinimumWidth));
            page = std::max(page, tallestPageHeight());
            height += page + 2 * scroll_->frameWidth();
        } else {
            // A widget without a layout has a size hint of -1. The divider therefore counts
            // through its fixed height: max(0, -1, 1) = 1.
            height += std::max({0, part->sizeHint().height(), part->minimumHeight()});
        }
    }
    return {kMinimumWidth, std::max(kMinimumHeight, height)};
}

void OnboardingView::goBack() {
    // With no step before the current one nothing happens; skipStep() does the same at the other
    // end.
    if (const auto previous = stepBefore(currentStep_)) setCurrentStep(*previous);
}

void OnboardingView::skipStep() {
    if (const auto next = stepAfter(currentStep_)) setCurrentStep(*next);
}

void OnboardingView::performPrimaryAction() {
    // Worked out again at the click rather than taken from the button, whose state dates from the
    // last refresh().
    const L::PrimaryAction action = L::primaryAction(currentStep_, facts());
    if (!action.enabled) return;
    if (action.completes()) {
        state_.completeOnboarding();
        return;
    }
    // Relies on `next` holding a step whenever completes() is false.
    setCurrentStep(*action.next);
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the window again does not repeat the first reading; later ones come from
    // applicationDidBecomeActive().
    if (started_) return;
    started_ = true;
    registration_->refreshStatus();
    // The notification status is read once the Full Disk Access check has reported back, and not
    // at all if the wizard is gone by then.
    state_.refreshFullDiskAccess(guarded([this] { readNotificationStatus(); }));
    QTimer::singleShot(0, this, [this] { growToShowTheStep(); });
}

void OnboardingView::applicationDidBecomeActive() {
    registration_->refreshStatus();
    state_.refreshFullDiskAccess();
    readNotificationStatus();
}

void OnboardingView::readNotificationStatus() {
    // The answer may come after the wizard has closed, so `this` is touched only once the token
    // has been found alive.
    env_.notifications->currentStatus([alive = std::weak_ptr<int>(alive_), this](notifications::AuthorizationStatus status) {
        if (alive.lock()) setNotificationStatus(status);
    });
}

void OnboardingView::setNotificationStatus(notifications::AuthorizationStatus status) {
    // The status is read at each activation, and an unchanged answer must not start a refresh.
    if (status == notificationStatus_) return;
    notificationStatus_ = status;
    refresh();
}

void OnboardingView::registerDaemon() {
    registration_->registerService();
    // Shows the new status or error at once, without relying on registration_ to call `changed`. A
    // second refresh() with the same facts keeps the page.
    refresh();
}

void OnboardingView::requestNotifications() {
    env_.notifications->requestPermission(
        [alive = std::weak_ptr<int>(alive_), this](bool) {
            if (alive.lock()) readNotificationStatus();
        });
}

}  // namespace quorrin
