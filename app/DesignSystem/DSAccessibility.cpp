/*
 * Accessibility choices are kept as dynamic properties on the widgets themselves and served to Qt
 * through an accessible interface that reads them at each query. The helper functions first pass
 * the widget to mark(), which installs the interface factory and flags the widget, and then store
 * their own property or name. When Qt asks for an interface, the factory answers for flagged
 * widgets and leaves others to Qt. Separately, DSHitTarget enlarges a control's clickable area by
 * sending it copies of the mouse events that land around it.
 */
#include "app/DesignSystem/DSAccessibility.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVariant>

namespace quorrin {

namespace {

// Set on widgets that went through mark(); the factory builds its interface for those alone. A
// property that was not set reads as an invalid QVariant, whose toBool() is false, so the flags
// here default to off.
constexpr const char* kRole = "quorrinDSAccessible";
constexpr const char* kHidden = "quorrinDSAccessibilityHidden";
constexpr const char* kIgnoreChildren = "quorrinDSIgnoreChildren";
constexpr const char* kHeading = "quorrinDSHeading";
constexpr const char* kValue = "quorrinDSAccessibilityValue";

// The interface of a widget that follows the rules above: hidden children are left out,
// an element that ignores its children reports none.
class DSAccessibleWidget : public QAccessibleWidget {
public:
    // A heading mark wins over ignored children when both are set. The role handed to the base
    // class is fixed from here on.
    explicit DSAccessibleWidget(QWidget* w)
        : QAccessibleWidget(w, w->property(kHeading).toBool()          ? QAccessible::Heading
                               : w->property(kIgnoreChildren).toBool() ? QAccessible::StaticText
                                                                       : QAccessible::Client) {}

    // Reads the heading mark again at each call, because mark() may create the interface before
    // accessibilityHeading() has set the property.
    QAccessible::Role role() const override {
        if (widget()->property(kHeading).toBool()) return QAccessible::Heading;
        return QAccessibleWidget::role();
    }

    // For the name, an explicit accessible name comes first, then a label's own text, then Qt's
    // answer. The value is the stored string, empty when none was set.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return widget()->property(kValue).toString();
        if (t == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
            if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (isAccessibilityHidden(widget())) s.invisible = true;
        return s;
    }

    int childCount() const override { return static_cast<int>(children().size()); }
    // The list is rebuilt at each call, so an index holds only while the children and their marks
    // stay the same. An index out of range gives null.
    QAccessibleInterface* child(int index) const override {
        const auto list = children();
        if (index < 0 || index >= static_cast<int>(list.size())) return nullptr;
        return QAccessible::queryAccessibleInterface(list[static_cast<std::size_t>(index)]);
    }
    // Inverse of child(): it searches the same filtered list, so a hidden or foreign child gives
    // -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        const auto list = children();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i] == child->object()) return static_cast<int>(i);
        return -1;
    }

private:
    // Direct child widgets only: layouts and other plain objects, separate windows and hidden
    // widgets are skipped. Indexes count what remains, so with a hidden icon followed by a label,
    // the label is child 0.
    std::vector<QWidget*> children() const {
        std::vector<QWidget*> out;
        if (ignoresAccessibilityChildren(widget())) return out;
        for (QObject* o : widget()->children()) {
            auto* w = qobject_cast<QWidget*>(o);
            if (!w || w->isWindow() || isAccessibilityHidden(w)) continue;
            out.push_back(w);
        }
        return out;
    }
};

// Returning null lets Qt try its other factories, so unmarked widgets keep their usual interface.
QAccessibleInterface* dsAccessibleFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->property(kRole).toBool()) return new DSAccessibleWidget(widget);
    return nullptr;
}

void mark(QWidget* widget) {
    installDSAccessibility();
    if (widget->property(kRole).toBool()) return;
    // Must be set before the query below, which may itself create the interface: the factory then
    // already returns a DSAccessibleWidget and there is nothing to replace.
    widget->setProperty(kRole, true);
    // An interface made before the widget followed these rules (a label announces its text
    // as soon as accessibility is active) is replaced by one that does.
    if (QAccessibleInterface* existing = QAccessible::queryAccessibleInterface(widget);
        existing && !dynamic_cast<DSAccessibleWidget*>(existing))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(existing));
}

}  // namespace

void installDSAccessibility() {
    // The initialiser of a local static runs once, so mark() can call this for each widget.
    static const bool installed = [] {
        QAccessible::installFactory(&dsAccessibleFactory);
        return true;
    }();
    (void)installed;
}

void accessibilityRow(QWidget* widget, const QString& label) {
    if (!widget) return;
    mark(widget);
    widget->setProperty(kIgnoreChildren, true);
    widget->setAccessibleName(label);
}

// Passing false clears the flag but leaves the widget marked, so it keeps the interface defined
// above.
void accessibilityHidden(QWidget* widget, bool hidden) {
    if (!widget) return;
    mark(widget);
    widget->setProperty(kHidden, hidden);
}

void accessibilityHeading(QWidget* widget) {
    if (!widget) return;
    mark(widget);
    widget->setProperty(kHeading, true);
}

void setAccessibilityValue(QWidget* widget, const QString& value) {
    if (!widget) return;
    mark(widget);
    widget->setProperty(kValue, value);
}

bool isAccessibilityHidden(const QWidget* widget) { return widget && widget->property(kHidden).toBool(); }

bool ignoresAccessibilityChildren(const QWidget* widget) {
    return widget && widget->property(kIgnoreChildren).toBool();
}

// Adding the content to the layout makes it a child of this widget, which then owns it.
DSHitTarget::DSHitTarget(QWidget* content, int size, QWidget* parent) : QWidget(parent), content_(content) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, 0, Qt::AlignCenter);
    setMinimumSize(size, size);
}

// Sends the content a copy of the event placed at its centre, wherever the click fell, so a
// control that checks the position sees a hit. For a 16 by 16 content that is (7, 7). Nothing is
// sent while the content is disabled.
void DSHitTarget::forward(QMouseEvent* event) {
    if (!content_ || !content_->isEnabled()) return;
    const QPointF local = QPointF(content_->rect().center());
    QMouseEvent copy(event->type(), local, content_->mapToGlobal(local), event->button(), event->buttons(),
                     event->modifiers());
    // sendEvent delivers before it returns, so the copy can live on the stack.
    QCoreApplication::sendEvent(content_, &copy);
}

// Press and release are both passed on, since a button needs the pair to count a click.
void DSHitTarget::mousePressEvent(QMouseEvent* event) { forward(event); }
void DSHitTarget::mouseReleaseEvent(QMouseEvent* event) { forward(event); }
void DSHitTarget::mouseDoubleClickEvent(QMouseEvent* event) { forward(event); }

// The parent is read before the wrapper is built, because the constructor reparents the content.
// The wrapper takes that former parent but is not added to its layout here.
DSHitTarget* minimumHitTarget(QWidget* content, int size) {
    QWidget* parent = content ? content->parentWidget() : nullptr;
    return new DSHitTarget(content, size, parent);
}

}  // namespace quorrin
