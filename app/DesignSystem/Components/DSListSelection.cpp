/*
 * Replaces the selection highlight of item views with the design system's own row background, for
 * rows that are widgets and for rows painted by a delegate. Widget rows get a background child
 * that follows their size, while DSSelectableRowDelegate calls the same static paint. For the
 * views, an empty probe widget waits to be shown, then finds nearby views and makes their palette
 * highlight transparent, marking each with a property so that it is treated once.
 */
#include "app/DesignSystem/Components/DSListSelection.hpp"

#include <QAbstractItemView>
#include <QEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "app/Base/Localized.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSColors.hpp"

namespace quorrin {

namespace {

constexpr const char* kOwnSelection = "quorrinDSOwnSelection";

// Keeps a row's background the size of the row.
class RowBackgroundFollower : public QObject {
public:
    // Owned by the background, which the row owns in turn, so the filter goes away with them and
    // background_ stays valid while it runs.
    RowBackgroundFollower(QWidget* row, DSSelectedRowBackground* background)
        : QObject(background), background_(background) {
        row->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* row = static_cast<QWidget*>(watched);
            background_->setGeometry(row->rect());
            // Lowered again each time, so that children added to the row since then stay above it.
            background_->lower();
        }
        // Returning false lets the row handle the event as usual.
        return false;
    }

private:
    DSSelectedRowBackground* background_;
};

}  // namespace

DSSelectedRowBackground::DSSelectedRowBackground(bool isSelected, QWidget* parent)
    : QWidget(parent), isSelected_(isSelected) {
    // Clicks on the background must reach the row beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setProperty("dsOverlay", true);  // drawn under the row's content, on purpose
    accessibilityHidden(this);
    connect(&DSEnvironment::shared(), &DSEnvironment::appearanceChanged, this, qOverload<>(&QWidget::update));
}

void DSSelectedRowBackground::setSelected(bool selected) {
    if (isSelected_ == selected) return;
    isSelected_ = selected;
    update();
}

void DSSelectedRowBackground::paint(QPainter& p, const QRectF& rect, bool isSelected, const QWidget* widget,
                                    bool withBar) {
    if (!isSelected) return;
    p.fillRect(rect, DSColors::accentSoft().resolve(widget));
    if (withBar) p.fillRect(QRectF(rect.left(), rect.top(), kBarWidth, rect.height()), DSColors::accentContent().resolve(widget));
}

void DSSelectedRowBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), isSelected_, this);
}

DSSelectedRowBackground* dsRowBackground(const QWidget* row) {
    // Only direct children are searched, so a selectable row nested inside this one keeps its own
    // background.
    return row ? row->findChild<DSSelectedRowBackground*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Can be called repeatedly: the first call creates the background, later ones only switch it.
void dsSelectableRow(QWidget* row, bool isSelected) {
    if (!row) return;
    DSSelectedRowBackground* background = dsRowBackground(row);
    if (!background) {
        background = new DSSelectedRowBackground(isSelected, row);
        new RowBackgroundFollower(row, background);
        background->setGeometry(row->rect());
        background->lower();
        // A child added to a parent that is already visible stays hidden until shown.
        background->show();
    }
    background->setSelected(isSelected);
}

DSTableSelectionStyleRemover::DSTableSelectionStyleRemover(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(0, 0);
    accessibilityHidden(this);
}

void DSTableSelectionStyleRemover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    schedule();
}

// The first pass runs once control returns to the event loop, the second after kSecondPassMs,
// which also reaches views added in between. The timers are not tied to the probe, so the QPointer
// turns a pass into a no-op if the probe has been deleted.
void DSTableSelectionStyleRemover::schedule() {
    QPointer<DSTableSelectionStyleRemover> self(this);
    auto pass = [self] {
        if (self) self->switchOffHighlight();
    };
    QTimer::singleShot(0, pass);
    QTimer::singleShot(kSecondPassMs, pass);
}

// Collects the widget itself if it is an item view, then those at any depth below it, parents
// before children; null gives an empty list.
std::vector<QAbstractItemView*> DSTableSelectionStyleRemover::tables(QWidget* widget) {
    std::vector<QAbstractItemView*> found;
    if (!widget) return found;
    if (auto* view = qobject_cast<QAbstractItemView*>(widget)) found.push_back(view);
    for (QObject* child : widget->children())
        if (auto* w = qobject_cast<QWidget*>(child)) {
            auto below = tables(w);
            found.insert(found.end(), below.begin(), below.end());
        }
    return found;
}

void DSTableSelectionStyleRemover::switchOffHighlight() {
    // Climbs until an ancestor has at least one view in its subtree, handles all views found there
    // and stops. A probe placed inside a list therefore finds that list at the first step.
    for (QWidget* v = parentWidget(); v; v = v->parentWidget()) {
        const auto found = tables(v);
        if (found.empty()) continue;
        for (QAbstractItemView* view : found) {
            if (hasOwnSelectionStyle(view)) continue;
            QPalette palette = view->palette();
            // A palette keeps separate colours for each group, so all three are changed; otherwise
            // the highlight would return when the window loses focus or the view is disabled.
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                // Fully transparent in the base colour: styles that tint hovered rows from the
                // highlight colour only raise its alpha.
                QColor none = palette.color(group, QPalette::Base);
                none.setAlpha(0);
                palette.setColor(group, QPalette::Highlight, none);
                palette.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
            }
            view->setPalette(palette);
            view->setProperty(kOwnSelection, true);
            view->viewport()->update();
        }
        return;
    }
}

void dsRestoreListPosition(QListWidget* list, QListWidgetItem* current, int scroll) {
    if (current) {
        list->setCurrentItem(current);
    } else {
        list->setCurrentItem(nullptr);
        list->clearSelection();
    }
    // Set last, because changing the current item can itself scroll the list.
    list->verticalScrollBar()->setValue(scroll);
}

void dsOwnSelectionStyle(QAbstractItemView* list) {
    if (!list) return;
    auto* probe = new DSTableSelectionStyleRemover(list);
    probe->lower();
    // A hidden list shows the probe along with itself, but a visible one needs this call for
    // showEvent to run and start the passes.
    if (list->isVisible()) probe->show();
}

QListWidget* dsSelectionList(const char* accessibleName, QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->viewport()->setAutoFillBackground(false);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setResizeMode(QListView::Adjust);
    list->setAccessibleName(QString::fromStdString(Localized::string(accessibleName)));
    dsOwnSelectionStyle(list);
    return list;
}

bool hasOwnSelectionStyle(const QAbstractItemView* view) { return view && view->property(kOwnSelection).toBool(); }

void DSSelectableRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    // The bar is drawn in column 0 only, so a row of several columns has one bar rather than one
    // per cell.
    DSSelectedRowBackground::paint(*painter, QRectF(option.rect), selected, option.widget, index.column() == 0);
    // The flags are cleared on a copy after the background is painted, so the base delegate draws
    // the content without its own selection, hover or focus marks.
    QStyleOptionViewItem plain(option);
    plain.state.setFlag(QStyle::State_Selected, false);
    plain.state.setFlag(QStyle::State_MouseOver, false);
    plain.state.setFlag(QStyle::State_HasFocus, false);
    QStyledItemDelegate::paint(painter, plain, index);
}

}  // namespace quorrin
