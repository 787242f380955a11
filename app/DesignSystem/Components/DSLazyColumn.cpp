#include "app/DesignSystem/Components/DSLazyColumn.hpp"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "app/DesignSystem/Components/DSScrollContent.hpp"

namespace quorrin {

namespace {
constexpr int kDefaultEstimate = 60;
}

DSLazyColumn::DSLazyColumn(QScrollArea* area, QMargins margins, int spacing)
    : area_(area), margins_(margins), spacing_(spacing) {
    dsSetScrollContent(area_, this);
    connect(area_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { place(); });
}

void DSLazyColumn::setRows(std::vector<Row> rows) {
    std::unordered_map<std::string, Slot> previous;
    previous.reserve(rows_.size());
    for (auto& slot : rows_) {
        if (previous.contains(slot.key)) {
            if (slot.widget) drop(slot.widget);
            continue;
        }
        std::string key = slot.key;
        previous.emplace(std::move(key), std::move(slot));
    }
    minimumWidth_ = 0;
    rows_.clear();
    rows_.reserve(rows.size());
    for (auto& row : rows) {
        Slot slot{std::move(row.key), row.kind, std::move(row.make)};
        if (auto it = previous.find(slot.key); it != previous.end()) {
            if (row.changed || it->second.kind != slot.kind) {
                if (it->second.widget) drop(it->second.widget);
            } else {
                slot.height = it->second.height;
                slot.widget = it->second.widget;
            }
            previous.erase(it);
        }
        rows_.push_back(std::move(slot));
    }
    for (auto& [key, slot] : previous)
        if (slot.widget) drop(slot.widget);
    place();
}

std::vector<QWidget*> DSLazyColumn::builtRows() const {
    std::vector<QWidget*> out;
    for (const auto& slot : rows_)
        if (slot.widget) out.push_back(slot.widget);
    return out;
}

QWidget* DSLazyColumn::builtRow(const std::string& key) const {
    for (const auto& slot : rows_)
        if (slot.key == key) return slot.widget;
    return nullptr;
}

QSize DSLazyColumn::sizeHint() const { return {minimumWidth_, total_}; }

QSize DSLazyColumn::minimumSizeHint() const { return {minimumWidth_, total_}; }

bool DSLazyColumn::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest) {
        // A built row's preferred size may have changed: measure the built rows again.
        for (auto& slot : rows_)
            if (slot.widget) slot.height = -1;
        place();
        return true;
    }
    return QWidget::event(event);
}

void DSLazyColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void DSLazyColumn::place() {
    if (placing_) {
        placeAgain_ = true;
        return;
    }
    placing_ = true;
    for (int pass = 0; pass < 4; ++pass) {
        placeAgain_ = false;
        placeOnce();
        if (!placeAgain_) break;
    }
    placing_ = false;
}

int DSLazyColumn::measure(QWidget* widget, int width) const {
    widget->ensurePolished();
    int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : -1;
    if (height < 0) height = widget->sizeHint().height();
    return QLayout::closestAcceptableSize(widget, QSize(width, height)).height();
}

int DSLazyColumn::estimate(int kind) const {
    long long sum = 0, count = 0, kindSum = 0, kindCount = 0;
    for (const auto& slot : rows_) {
        if (slot.height < 0) continue;
        sum += slot.height;
        ++count;
        if (slot.kind == kind) {
            kindSum += slot.height;
            ++kindCount;
        }
    }
    if (kindCount > 0) return static_cast<int>(kindSum / kindCount);
    if (count > 0) return static_cast<int>(sum / count);
    return kDefaultEstimate;
}

void DSLazyColumn::drop(QWidget* widget) {
    // Deleted later: the click that led here may still be running inside it. Taken out of the
    // column at once, so that it is no longer found among the column's children.
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

void DSLazyColumn::placeOnce() {
    // Taken out of its area, nothing shows it any more; and the area may be gone already (a
    // screen disposed of while this column's layout request was still queued): it is reached
    // only through the column's own parents, which are alive while the column sits in it.
    const QWidget* viewport = parentWidget();
    if (!viewport || viewport->parentWidget() != area_ || area_->widget() != this) return;
    const int inner = std::max(0, width() - margins_.left() - margins_.right());
    if (inner != measuredWidth_) {
        for (auto& slot : rows_) slot.height = -1;
        measuredWidth_ = inner;
    }
    // Height estimates by kind, from the rows measured so far.
    std::map<int, int> estimates;
    for (const auto& slot : rows_)
        if (slot.height < 0 && !estimates.contains(slot.kind)) estimates[slot.kind] = estimate(slot.kind);

    const int top = area_->verticalScrollBar()->value();
    const int span = area_->isVisible() ? area_->viewport()->height() : std::max(area_->viewport()->height(), kMinimumSpan);
    const int low = top - kMargin, high = top + span + kMargin;
    int minimumWidth = 0;
    bool built = false;
    int y = margins_.top();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        Slot& slot = rows_[i];
        int height = slot.height >= 0 ? slot.height : estimates[slot.kind];
        const bool near = y + height >= low && y <= high;
        const bool far = y + height < low - kMargin || y > high + kMargin;
        if (near && !slot.widget && slot.make) {
            slot.widget = slot.make();
            slot.widget->setParent(this);
            built = true;
        } else if (far && slot.widget && !slot.widget->isAncestorOf(QApplication::focusWidget())) {
            // A row holding the keyboard focus stays until the focus leaves it.
            drop(slot.widget);
            slot.widget = nullptr;
        }
        if (slot.widget) {
            if (slot.height < 0) slot.height = measure(slot.widget, inner);
            height = slot.height;
            minimumWidth = std::max(minimumWidth, slot.widget->minimumSizeHint().width());
            const QRect frame(margins_.left(), y, inner, height);
            if (slot.widget->geometry() != frame) slot.widget->setGeometry(frame);
            if (slot.widget->isHidden()) slot.widget->show();
        }
        y += height + (i + 1 < rows_.size() ? spacing_ : 0);
    }
    // A row joins the tab order at its end when built: put the rows' controls back in list
    // order, each row's in the order they were made.
    if (built) {
        QWidget* previous = nullptr;
        for (const auto& slot : rows_) {
            if (!slot.widget) continue;
            QList<QWidget*> controls = slot.widget->findChildren<QWidget*>();
            controls.prepend(slot.widget);
            for (QWidget* control : controls) {
                if (!(control->focusPolicy() & Qt::TabFocus)) continue;
                if (previous) QWidget::setTabOrder(previous, control);
                previous = control;
            }
        }
    }
    const int total = y + margins_.bottom();
    minimumWidth = std::max(minimumWidth_, minimumWidth + margins_.left() + margins_.right());
    if (total != total_ || minimumWidth != minimumWidth_) {
        total_ = total;
        minimumWidth_ = minimumWidth;
        updateGeometry();
        const int height = std::max(total_, area_->viewport()->height());
        if (height != this->height()) resize(width(), height);
    }
}

}  // namespace quorrin
