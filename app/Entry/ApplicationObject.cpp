/*
 * Presents Qt's application and its top-level widgets through the ApplicationObject and AppWindow
 * interfaces, next to an in-memory counterpart that keeps window state in plain fields and
 * counters. Window handles for Qt are made afresh by each windows() call. Close events reach the
 * observers through one event filter on the application object, installed with the first observer.
 */
#include "app/Entry/ApplicationObject.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "app/DesignSystem/DSAppearance.hpp"
#include "platform/core/Log.hpp"

namespace quorrin {

namespace {

class QtWindow final : public AppWindow {
public:
    explicit QtWindow(QWidget* widget) : widget_(widget) {}
    bool canBecomeMain() const override { return widget_ && QtApplicationObject::canBecomeMain(widget_); }
    // Qt still calls a minimised window visible, so that state is excluded here and reported by
    // isMiniaturized() alone.
    bool isVisible() const override { return widget_ && widget_->isVisible() && !widget_->isMinimized(); }
    bool isMiniaturized() const override { return widget_ && widget_->isMinimized(); }
    void makeKeyAndOrderFront() override {
        if (!widget_) return;
        // show() does not clear the minimised state, so such a window has to be restored with
        // showNormal().
        if (widget_->isMinimized()) widget_->showNormal();
        else widget_->show();
        widget_->raise();
        widget_->activateWindow();
    }
    void close() override {
        if (widget_) widget_->close();
    }

private:
    // Becomes null when Qt destroys the widget. A handle may outlive its window; its queries then
    // answer false and its actions do nothing.
    QPointer<QWidget> widget_;
};

const Logger& appLog() {
    static const Logger log("fr.quorrin.app", "application");
    return log;
}

}  // namespace

// Watches close events of top-level widgets across the application.
class QtApplicationObject::CloseWatcher final : public QObject {
public:
    std::vector<std::function<void()>> observers;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        // The filter sees the event before the widget does, so observers run while the window is
        // still shown and before the widget accepts or refuses the close. Closing a child widget
        // is ignored.
        if (event->type() == QEvent::Close && object->isWidgetType() &&
            static_cast<QWidget*>(object)->isWindow()) {
            for (const auto& observer : observers) observer();
        }
        // Returning true would swallow the event and keep the window from closing.
        return false;
    }
};

QtApplicationObject::QtApplicationObject() : watcher_(std::make_unique<CloseWatcher>()) {}

QtApplicationObject::~QtApplicationObject() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(watcher_.get());
}

ApplicationObject& ApplicationObject::shared() {
    // Created on first use and never deleted, so its destructor does not run during static
    // teardown, when Qt's own objects may be gone.
    static QtApplicationObject* object = new QtApplicationObject();
    return *object;
}

bool QtApplicationObject::canBecomeMain(const QWidget* widget) {
    if (!widget || !widget->isWindow()) return false;
    // Catches a dialog created with plain Qt::Window flags, which the window type test below would
    // let through.
    if (qobject_cast<const QDialog*>(widget)) return false;
    return widget->windowType() == Qt::Window;
}

void QtApplicationObject::setActivationPolicy(ActivationPolicy policy) {
    // Setting the current policy again does nothing, so the log shows changes only.
    if (policy == policy_) return;
    policy_ = policy;
    appLog().info("activation policy: {}", {pub(policy == ActivationPolicy::regular ? "regular" : "accessory")});
}

void QtApplicationObject::activate(bool /*ignoringOtherApps*/) {
    if (auto* window = QApplication::activeWindow()) window->activateWindow();
}

std::vector<std::shared_ptr<AppWindow>> QtApplicationObject::windows() const {
    std::vector<std::shared_ptr<AppWindow>> list;
    // Widgets need a QApplication; with no application object, or one without widget support, the
    // list is empty.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return list;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto type = widget->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
        // A closed (hidden) window is gone from the list, as are helper widgets never shown.
        if (!widget->isVisible() && !widget->isMinimized()) continue;
        list.push_back(std::make_shared<QtWindow>(widget));
    }
    return list;
}

void QtApplicationObject::setAppearance(std::optional<PlatformAppearance> appearance) {
    if (!appearance) DSEnvironment::shared().setAppearanceOverride(std::nullopt);
    else if (*appearance == PlatformAppearance::darkAqua) DSEnvironment::shared().setAppearanceOverride(DSAppearance::dark());
    else DSEnvironment::shared().setAppearanceOverride(DSAppearance::light());
}

void QtApplicationObject::observeWindowWillClose(std::function<void()> observer) {
    // The application object has to exist when the first observer is added, because later
    // additions do not install the filter. Installing it once is enough, as the watcher calls each
    // stored observer.
    if (watcher_->observers.empty()) {
        if (auto* app = QCoreApplication::instance()) app->installEventFilter(watcher_.get());
    }
    watcher_->observers.push_back(std::move(observer));
}

void applyAppearance(ApplicationObject& app, AppearanceMode mode) { app.setAppearance(nsAppearance(mode)); }

void InMemoryApplicationObject::Window::makeKeyAndOrderFront() {
    ++fronted;
    visible = true;
    miniaturized = false;
}

void InMemoryApplicationObject::Window::close() {
    ++closed;
    // Observers run while the window is still listed and visible, the same order as with Qt's
    // filter. One that needs the state after closing has to wait for a later turn.
    if (owner)
        for (const auto& observer : owner->closeObservers) observer();
    visible = false;
    // Erasing may release the last reference and destroy this window, so it comes after every
    // member access. A caller that reads the window afterwards needs its own shared pointer, such
    // as the one addWindow() returns.
    if (owner) std::erase_if(owner->windowList, [this](const auto& w) { return w.get() == this; });
}

std::shared_ptr<InMemoryApplicationObject::Window> InMemoryApplicationObject::addWindow(bool canBecomeMain,
                                                                                        bool visible,
                                                                                        bool miniaturized) {
    auto window = std::make_shared<Window>();
    window->main = canBecomeMain;
    window->visible = visible;
    window->miniaturized = miniaturized;
    window->owner = this;
    windowList.push_back(window);
    return window;
}

}  // namespace quorrin
