#include "app/Entry/ContentView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/AppState/AppState.hpp"
#include "app/DesignSystem/DSColors.hpp"
#include "app/DesignSystem/DSMotion.hpp"
#include "app/Entry/ApplicationObject.hpp"
#include "app/Entry/ProtectionModeSwitch.hpp"
#include "app/Features/Sidebar/SidebarView.hpp"

namespace quorrin {

namespace {

// The detail column: the canvas colour behind the toolbar and the screen.
class Canvas final : public QWidget {
public:
    explicit Canvas(QWidget* parent) : QWidget(parent) {
        connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), DSColors::canvas().resolve(this));
    }
};

// Takes a branch or a screen off the window. It goes in a later turn of the event loop,
// since the change may come from one of its own buttons.
void discard(QWidget* widget) {
    if (!widget) return;
    if (auto* parent = widget->parentWidget(); parent && parent->layout()) parent->layout()->removeWidget(widget);
    widget->hide();
    widget->deleteLater();
}

DSAnimation easeInOut(double seconds) {
    return {seconds, [](double p) { return p < 0.5 ? 2 * p * p : 1 - std::pow(-2 * p + 2, 2) / 2; }};
}

// The fade of a branch that comes in: a cover in the canvas colour over the whole view,
// lifted over the transition. The branch itself is drawn as always underneath, so each frame
// the window shows is whole (no off-screen copy of the branch to go stale as the window
// changes size) and, once the cover is gone, nothing of the branch that left stays drawn.
class FadeCover final : public QWidget {
public:
    explicit FadeCover(QWidget* view) : QWidget(view), fade_(new MotionSafeAnimation(easeInOut(0.25), 0.0, this)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(view->rect());
        view->installEventFilter(this);
        connect(fade_, &MotionSafeAnimation::presentedChanged, this, [this] {
            if (fade_->presented() >= 1.0) {
                done();
                return;
            }
            update();
        });
        raise();
        show();
        fade_->setValue(1.0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        // A child added later (the branch's own) stays under the cover.
        if (watched == parent() && event->type() == QEvent::ChildAdded) raise();
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QColor cover = DSColors::canvas().resolve(this);
        cover.setAlphaF(std::clamp(1.0 - fade_->presented(), 0.0, 1.0));
        QPainter(this).fillRect(rect(), cover);
    }

private:
    MotionSafeAnimation* fade_;
    bool done_ = false;

    void done() {
        if (done_) return;
        done_ = true;
        parentWidget()->removeEventFilter(this);
        hide();
        parentWidget()->update();
        deleteLater();
    }
};

}  // namespace

ContentView::ContentView(AppState& state, QWidget* parent)
    : ContentView(state, Screens::standard(),
                  [](AppearanceMode mode) { applyAppearance(ApplicationObject::shared(), mode); }, parent) {}

ContentView::ContentView(AppState& state, Screens screens, std::function<void(AppearanceMode)> applyAppearance,
                         QWidget* parent)
    : QWidget(parent), state_(state), screens_(std::move(screens)), applyAppearance_(std::move(applyAppearance)),
      appearance_(state.settings().appearance) {
    auto* layout = new QStackedLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&state_, &AppState::changed, this, &ContentView::refresh);
    showBranch(state_.hasOnboarded());
}

std::optional<std::string> ContentView::modeStatus(const ProtectionHealth& health) {
    if (health.value() == ProtectionHealth::Case::observing || health.isEffective()) return std::nullopt;
    return health.caption();
}

void ContentView::refresh() {
    // Appearance: only later changes; the launch value is applied by the delegate.
    const AppearanceMode appearance = state_.settings().appearance;
    if (appearance != appearance_) {
        appearance_ = appearance;
        if (applyAppearance_) applyAppearance_(appearance);
    }
    const bool onboarded = state_.hasOnboarded();
    if (onboarded == (onboarding_ != nullptr)) {
        showBranch(onboarded);
        return;
    }
    if (!navigation_) return;
    if (shownSection_ != state_.selectedSection()) showDestination(state_.selectedSection());
    modeToggle_->refresh();
    modeToggle_->setStatus(modeStatus(state_.protectionHealth()));
}

void ContentView::showBranch(bool onboarded) {
    auto* stack = static_cast<QStackedLayout*>(layout());
    const bool first = !onboarding_ && !navigation_;
    QWidget* incoming = nullptr;
    if (onboarded) {
        discard(onboarding_);
        onboarding_ = nullptr;
        navigation_ = makeNavigation();
        incoming = navigation_;
        setMinimumSize(kMinimumWidth, kMinimumHeight);
    } else {
        discard(navigation_);
        navigation_ = nullptr;
        split_ = nullptr;
        sidebar_ = nullptr;
        detail_ = nullptr;
        toolbar_ = nullptr;
        modeToggle_ = nullptr;
        statusPill_ = nullptr;
        destination_ = nullptr;
        shownSection_.reset();
        setMinimumSize(0, 0);
        onboarding_ = screens_.onboarding(state_, this);
        incoming = onboarding_;
    }
    stack->addWidget(incoming);
    stack->setCurrentWidget(incoming);
    if (!first) fadeIn();
}

void ContentView::fadeIn() {
    // Under Reduce Motion the cover is lifted at once, before it is ever drawn.
    new FadeCover(this);
}

QWidget* ContentView::makeNavigation() {
    auto* navigation = new QWidget(this);
    auto* row = new QHBoxLayout(navigation);
    row->setContentsMargins(0, 0, 0, 0);
    split_ = new QSplitter(Qt::Horizontal, navigation);
    split_->setChildrenCollapsible(true);
    split_->setHandleWidth(1);
    row->addWidget(split_);

    sidebar_ = new SidebarView(state_, split_);
    split_->addWidget(sidebar_);

    detail_ = new Canvas(split_);
    auto* column = new QVBoxLayout(detail_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    toolbar_ = new QWidget(detail_);
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setContentsMargins(0, 8, 8, 8);
    bar->setSpacing(8);
    bar->addStretch(1);
    modeToggle_ = new ProtectionModeSwitch(
        {[this] { return state_.protectionMode(); }, [this](ProtectionMode mode) { state_.setProtectionMode(mode); }},
        modeStatus(state_.protectionHealth()), toolbar_);
    bar->addWidget(modeToggle_, 0, Qt::AlignVCenter);
    statusPill_ = new DaemonStatusPill(state_, toolbar_);
    bar->addWidget(statusPill_, 0, Qt::AlignVCenter);
    column->addWidget(toolbar_);

    split_->addWidget(detail_);
    split_->setCollapsible(1, false);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({SidebarView::kIdealWidth, kMinimumWidth - SidebarView::kIdealWidth});

    showDestination(state_.selectedSection());
    return navigation;
}

void ContentView::showDestination(SidebarSection section) {
    auto* column = static_cast<QVBoxLayout*>(detail_->layout());
    discard(destination_);
    destination_ = screens_.section(section, state_, detail_);
    column->addWidget(destination_, 1);
    shownSection_ = section;
}

}  // namespace quorrin
