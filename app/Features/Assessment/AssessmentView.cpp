/*
 * Builds the risk assessment panel for one activity event, from the engine cards down to the error
 * card, and the dialog that previews what would go to the remote model. The fixed parts are made
 * once in build(); render() then runs on change signals and after taps, and fills two holder
 * layouts with the results and the error. It reads the coordinator afresh, packs what matters into
 * a Shown snapshot and rebuilds the result cards only if that differs from the last one. A tap
 * selects an engine and may queue an evaluation, whose result is read back from the coordinator by
 * a later render(). Without a coordinator the panel shows its empty state.
 */
#include "app/Features/Assessment/AssessmentView.hpp"

#include <algorithm>

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/DesignSystem/Components/DSScrollContent.hpp"
#include "app/AppState/AppState.hpp"
#include "app/Assessment/AssessmentCoordinator.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/DesignSystem/Components/DSSymbolView.hpp"
#include "app/DesignSystem/Components/FlowLayout.hpp"
#include "app/DesignSystem/Components/RelativeAgeText.hpp"
#include "app/DesignSystem/Components/RiskScoreGauge.hpp"
#include "app/DesignSystem/DSAccessibility.hpp"
#include "app/DesignSystem/DSStatusKindStyle.hpp"
#include "app/DesignSystem/DSTypography.hpp"
#include "app/Features/Assessment/AssessmentEnvironment.hpp"
#include "app/Features/Assessment/AssessmentTexts.hpp"
#include "app/Features/EventDetail/DetailWidgets.hpp"
#include "app/Features/Rules/FormControls.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

namespace {

// Maps the engine's colour token to the palette entry. The switch has no default, so a token
// outside these three falls through to the info colour at the end.
const DSColor& engineColor(AssessmentEngineKind engine) {
    switch (color(engine)) {
        case DSColorToken::info: return DSColors::info();
        case DSColorToken::accent: return DSColors::accent();
        case DSColorToken::accentSecondary: return DSColors::accentSecondary();
    }
    return DSColors::info();
}

// The tone follows risk, not gain: a positive factor takes the critical colour and any other one
// the success colour. The tile and the weight pill of a row share it.
const DSColor& factorTone(const RiskFactor& factor) {
    return factor.isPositive() ? DSColors::critical() : DSColors::success();
}

// Items side by side when the width allows all of them at their ideal width, else stacked.
class AdaptiveStack : public QWidget {
public:
    // The stack starts as a row. columnAlignment is applied only when the items are stacked; an
    // empty alignment lets them fill the width, while AlignHCenter keeps them at their own width
    // in the middle.
    AdaptiveStack(int rowSpacing, int columnSpacing, Qt::Alignment columnAlignment, QWidget* parent)
        : QWidget(parent), rowSpacing_(rowSpacing), columnSpacing_(columnSpacing), columnAlignment_(columnAlignment) {
        layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
        layout_->setContentsMargins(0, 0, 0, 0);
        // Its minimum is its widest item (stacked), not the row's sum the layout would impose.
        layout_->setSizeConstraint(QLayout::SetNoConstraint);
        // Must agree with the starting direction: arrange() returns early while the mode is
        // unchanged, so it would not correct a wrong first spacing.
        layout_->setSpacing(rowSpacing);
    }
    // The stretch is kept beside the widget because arrange() sets the layout's own factor to 0
    // when stacking and needs the old value to go back to a row.
    void add(QWidget* item, int stretch = 0) {
        items_.push_back({item, stretch});
        layout_->addWidget(item, stretch);
    }
    // The direction of the layout is the one record of the mode, so no separate flag can drift
    // from it.
    bool isRow() const { return layout_->direction() == QBoxLayout::LeftToRight; }
    // The width is that of the widest item: items with minimums of 120, 90 and 150 give 150, where
    // a row would ask for more than 360. This lets the parent shrink the stack below its row
    // width, which is what makes stacking reachable. The height is the layout's minimum in its
    // current direction.
    QSize minimumSizeHint() const override {
        int width = 0;
        for (const auto& item : items_)
            width = std::max({width, item.widget->minimumSizeHint().width(), item.widget->minimumWidth()});
        return {width, layout_->minimumSize().height()};
    }
    // Sum of the ideal widths plus the gaps between them. Three engine cards of 180 with a spacing
    // of 8 give 540 + 16 = 556. The max() keeps the number of gaps at 0 when there are no items.
    int rowWidth() const {
        int width = 0;
        for (const auto& item : items_) width += item.widget->sizeHint().width();
        return width + rowSpacing_ * std::max<int>(0, static_cast<int>(items_.size()) - 1);
    }

protected:
    // Chooses the mode from the new width: with the 556 above, a width of 556 stays a row and 555
    // stacks. The threshold comes from the items' own hints and not from the layout, so the
    // direction in force does not sway the choice.
    void resizeEvent(QResizeEvent* event) override {
        arrange(width() >= rowWidth());
        QWidget::resizeEvent(event);
    }

private:
    // Does nothing unless the mode flips, so dragging a window edge does not reset the layout at
    // each step.
    void arrange(bool row) {
        if (row == isRow()) return;
        layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        layout_->setSpacing(row ? rowSpacing_ : columnSpacing_);
        for (const auto& item : items_) {
            layout_->setAlignment(item.widget, row ? Qt::Alignment(Qt::AlignTop) : columnAlignment_);
            // A box layout stretches along its direction. Kept in a column, the factor would share
            // out height instead of width, so it is dropped there.
            layout_->setStretchFactor(item.widget, row ? item.stretch : 0);
        }
    }

    // A widget with the stretch it has as part of a row; the layout holds the factor in force at
    // the moment, which is 0 when stacked.
    struct Item {
        QWidget* widget;
        int stretch;
    };
    QBoxLayout* layout_;
    std::vector<Item> items_;
    int rowSpacing_;
    int columnSpacing_;
    Qt::Alignment columnAlignment_;
};

// Puts a column without margins on the content, since the surrounding card brings the padding.
// Calling it on a widget that already has a layout would not replace that layout.
QVBoxLayout* cardColumn(QWidget* content, int spacing = 12) {
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

// The card is made without naming a parent; the caller adds it to a layout, which gives it one.
QWidget* wrappedCard(QWidget* content, int padding) { return new DSCard(content, padding); }

}  // namespace

// ---- EngineCard

EngineCard::EngineCard(AssessmentEngineKind engine, bool isReady, QWidget* parent)
    : QAbstractButton(parent), engine_(engine), ready_(isReady) {
    setCursor(Qt::PointingHandCursor);
    // Expanding both ways lets the cards of a row share its width and grow to a common height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    // Kept as a member because setState() later appends the status mark to this row.
    header_ = new QHBoxLayout;
    header_->setSpacing(6);
    header_->addWidget(
        new DSSymbolView(qText(quorrin::icon(engine)), dsWeighted(DSIcon::small(), QFont::DemiBold), engineColor(engine), this));
    const QString name = localizedText(rawValue(engine));
    header_->addWidget(new DSLabel(name, DSTypography::bodyEmphasized(), DSColors::textPrimary(), this));
    // Pushes whatever is appended later to the right edge, which is where the mark ends up.
    header_->addStretch(1);
    column->addLayout(header_);
    caption_ = new DSLabel(qText(AssessmentTexts::engineCardCaption(engine)), DSTypography::caption(),
                           DSColors::textSecondary(), this);
    caption_->setWordWrap(true);
    column->addWidget(caption_);
    column->addStretch(1);
    // paintEvent() does not draw the button's text; the visible name is the label above. The text
    // is still set so that the button carries its name.
    setText(name);
    setAccessibleName(name);
    // Decided once, from the readiness given at construction. The heuristic engine's card keeps
    // full opacity even if it is not ready.
    if (!(ready_ || engine_ == AssessmentEngineKind::heuristic)) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.8);
        setGraphicsEffect(effect);
    }
}

// Reads the opacity back from the effect set in the constructor; a card without one counts as
// fully opaque.
double EngineCard::drawnOpacity() const {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect())) return effect->opacity();
    return 1.0;
}

// Its caption wraps: the height is the one its ideal width needs.
QSize EngineCard::sizeHint() const {
    // The width is fixed at 180, the value that rowWidth() adds up. The larger of the two heights
    // wins, so a caption that wraps at 180 raises the hint: 60 from the layout and 74 for that
    // width give 74.
    return {180, std::max(layout()->sizeHint().height(), layout()->totalHeightForWidth(180))};
}

// Called for each card on each render. The mark widget is replaced only when needed, so a running
// progress bar goes on with its animation instead of starting over.
void EngineCard::setState(bool selected, Mark mark) {
    // The second test makes the first call build its view even if the mark equals the initial
    // value. With Mark::none there is no view, so the block below runs again on each call and adds
    // nothing.
    const bool markChanged = mark != mark_ || !markView_;
    selected_ = selected;
    mark_ = mark;
    if (markChanged) {
        if (markView_) disposeWidget(markView_);
        markView_ = nullptr;
        switch (mark) {
            case Mark::running: {
                auto* progress = new QProgressBar(this);
                // Equal bounds of 0 turn the Qt bar into a busy indicator, as the evaluation
                // reports no progress to show.
                progress->setRange(0, 0);
                progress->setTextVisible(false);
                progress->setFixedSize(16, 8);
                markView_ = progress;
                break;
            }
            case Mark::cached: {
                auto* view = new DSSymbolView(QStringLiteral("checkmark.circle.fill"), DSIcon::small(), DSColors::success(), this);
                // This symbol carries information that no text on the card repeats, so it is
                // exposed to assistive tools and given a name.
                accessibilityHidden(view, false);
                view->setAccessibleName(localizedText("Évaluation effectuée"));
                markView_ = view;
                break;
            }
            case Mark::unavailable: {
                auto* view = new DSSymbolView(QStringLiteral("clock"), DSIcon::small(), DSColors::textTertiary(), this);
                accessibilityHidden(view, false);
                view->setAccessibleName(localizedText("Pas encore disponible"));
                markView_ = view;
                break;
            }
            // No widget is made; markView_ stays null after the old one was disposed of.
            case Mark::none: break;
        }
        if (markView_) header_->addWidget(markView_, 0, Qt::AlignVCenter);
    }
    // The selection is visible only in the painted face, so a repaint is needed even when the mark
    // is unchanged.
    update();
}

// Draws the face alone; the symbol, name, caption and mark are child widgets that paint themselves
// over it. Colours are resolved against this widget on each paint instead of being stored.
void EngineCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DSColor& tint = engineColor(engine_);
    const double lineWidth = selected_ ? 1.2 : 0.5;
    // A stroke is centred on its path, so the face is inset by half the line width to keep it
    // inside the widget. Selected, 1.2 gives an inset of 0.6 and the stroke covers 0 to 1.2 from
    // the edge.
    const QRectF face = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    painter.setBrush(selected_ ? tint.tinted(0.12).resolve(this) : DSColors::surface().resolve(this));
    painter.setPen(QPen(selected_ ? tint.resolve(this) : DSColors::border().tinted(0.5).resolve(this), lineWidth));
    painter.drawRoundedRect(face, 10, 10);
}

// ---- PayloadPreviewSheet

PayloadPreviewSheet::PayloadPreviewSheet(AppState& state, AssessmentCoordinator* coordinator, const ActivityEvent& event,
                                         QWidget* parent)
    : QDialog(parent), state_(state), coordinator_(coordinator), event_(event) {
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    QToolButton* close = nullptr;
    // The helper gives back a header row and its close button. The steps below rely on that row
    // being a QHBoxLayout with the title widget as its first item; the static_cast does not check
    // it.
    QWidget* header = sheetTitleRow(QStringLiteral("Aperçu du payload envoyé au LLM distant"), &close, this);
    // The subtitle goes under the title.
    auto* row = static_cast<QHBoxLayout*>(header->layout());
    QWidget* title = row->itemAt(0)->widget();
    // The title leaves the row before it gets a new parent, and the titles box then takes its
    // place at index 0. Its stretch of 1 gives it the free width.
    row->removeWidget(title);
    auto* titles = new QWidget(header);
    auto* titleColumn = cardColumn(titles, 2);
    title->setParent(titles);
    titleColumn->addWidget(title);
    // Made empty; refresh() fills it at the end of the constructor and again when the settings
    // change.
    subtitle_ = new DSLabel({}, DSTypography::caption(), DSColors::textSecondary(), titles);
    subtitle_->setWordWrap(true);
    titleColumn->addWidget(subtitle_);
    row->insertWidget(0, titles, 1, Qt::AlignVCenter);
    closeSymbol_ = close;
    // The symbol rejects and the button below accepts, but both end in QDialog::finished, the
    // signal with which AssessmentView learns that the sheet is gone.
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    column->addWidget(header);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The payload wraps to the width, so scrolling is needed in height alone, once the text passes
    // the maximum set below.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMaximumHeight(kMaximumTextHeight);
    auto* box = new RoundedBox(DSColors::surfaceMuted(), 10);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 12, 12, 12);
    payload_ = new DSLabel({}, DSTypography::mono(), DSColors::textPrimary(), box);
    // The payload must be shown literally. With automatic detection, text that looks like markup
    // would be rendered and the preview would no longer match it.
    payload_->setTextFormat(Qt::PlainText);
    payload_->setWordWrap(true);
    payload_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    payload_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    boxColumn->addWidget(payload_);
    dsSetScrollContent(scroll_, box);
    column->addWidget(scroll_);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* done = new QPushButton(localizedText("Fermer"), this);
    // As the default button it answers the Return key.
    done->setDefault(true);
    done->setAutoDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    closeButton_ = done;
    footer->addWidget(done);
    column->addLayout(footer);

    // The provider named in the subtitle, and the payload itself, may change while the sheet is
    // open.
    connect(&state_, &AppState::changed, this, &PayloadPreviewSheet::refresh);
    refresh();
}

// Asks the coordinator for the payload again on each call instead of caching it. Without a
// coordinator the text is empty, but the subtitle still names the provider.
void PayloadPreviewSheet::refresh() {
    subtitle_->setText(qText(AssessmentTexts::payloadSubtitle(state_.settings().remoteLLMProvider)));
    payload_->setText(coordinator_ ? qText(coordinator_->remotePayloadPreview(event_)) : QString());
}

// ---- AssessmentView

AssessmentView::AssessmentView(AppState& state, const ActivityEvent& event, QWidget* parent)
    : AssessmentView(state, nullptr, event, parent) {}

AssessmentView::AssessmentView(AppState& state, AssessmentCoordinator* coordinator, const ActivityEvent& event,
                               QWidget* parent)
    : QScrollArea(parent),
      state_(state),
      coordinator_(coordinator ? coordinator : AssessmentEnvironment::coordinator()),
      event_(event) {
    // A null coordinator argument was replaced by the environment's above. That one may be null
    // too, which is why later uses test the pointer.
    setWindowTitle(localizedText("Évaluation"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAutoFillBackground(true);  // the application palette's window colour: the canvas
    // The viewport must not fill itself, or it would cover the colour painted by the scroll area.
    viewport()->setAutoFillBackground(false);
    // Must come before render(), which relies on the engine cards and the holder layouts made
    // here.
    build();
    connect(&state_, &AppState::changed, this, &AssessmentView::render);
    // Results arrive this way: the coordinator's notifier triggers a render, which reads the new
    // assessment.
    if (coordinator_) connect(&AssessmentNotifier::of(*coordinator_), &AssessmentNotifier::changed, this, &AssessmentView::render);
    render();
}

AssessmentView::~AssessmentView() = default;

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. They are skipped, so the heuristic assessment is requested when the application itself
// shows the panel.
void AssessmentView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (!event->spontaneous() && coordinator_) coordinator_->ensureHeuristic(event_);
}

// Looks up the assessment for the selected engine, so changing the selection changes the result
// without any copy kept here.
std::optional<RiskAssessment> AssessmentView::assessment() const {
    return coordinator_ ? coordinator_->assessment(event_, selectedEngine_) : std::nullopt;
}

// The coordinator reports by event id, not by engine. It tells that something runs for this event
// but not which engine, so render() ties the running mark to the selected card.
bool AssessmentView::isInFlight() const { return coordinator_ && coordinator_->inFlight().contains(event_.id()); }

bool AssessmentView::isCached(AssessmentEngineKind engine) const {
    return coordinator_ && coordinator_->assessment(event_, engine).has_value();
}

// The heuristic engine counts as ready without being asked; the language models depend on their
// availability.
bool AssessmentView::isReady(AssessmentEngineKind engine) {
    return engine == AssessmentEngineKind::heuristic || quorrin::isAvailable(engine);
}

// Keeps the flag and the sheet in step. A repeated request changes nothing, so several clicks on
// the payload button open one sheet.
void AssessmentView::setShowPayloadPreview(bool show) {
    if (show == showPayloadPreview_) return;
    showPayloadPreview_ = show;
    if (show && !sheet_) {
        sheet_ = new PayloadPreviewSheet(state_, coordinator_, event_, this);
        sheet_->setAttribute(Qt::WA_DeleteOnClose);
        // Covers the user closing the sheet as well as the close() call below. The pointer must be
        // cleared because the dialog deletes itself, and the flag because a later request to show
        // would otherwise return at the first test.
        connect(sheet_, &QDialog::finished, this, [this] {
            sheet_ = nullptr;
            showPayloadPreview_ = false;
        });
        // Set before show(), since Qt does not apply a change of modality to a visible window.
        // With show() instead of exec() the caller is not blocked.
        sheet_->setWindowModality(Qt::WindowModal);
        sheet_->show();
    } else if (!show && sheet_) {
        sheet_->close();
    }
}

// Three outcomes follow the selection: a cached result is just displayed, a ready engine is queued
// to run, and any other engine sets a message. An earlier error is dropped in each case.
void AssessmentView::handleEngineTap(AssessmentEngineKind engine, bool isReady, bool cached) {
    errorMessage_.reset();
    selectedEngine_ = engine;
    // An existing assessment is shown again without asking the coordinator for a new one.
    if (cached) {
        render();
        return;
    }
    if (isReady) {
        // Run later on the main thread; the panel does not wait for it.
        QTimer::singleShot(0, this, [this, engine] {
            // Runs from the event loop, after the render() at the end of this method has shown the
            // new selection. The engine is captured by value, so a further tap does not redirect
            // this run; with the panel as the timer's context, the call is dropped if the panel is
            // destroyed first.
            if (!coordinator_) return;
            // A default std::expected<void, ...> means success, which is what stands after the
            // heuristic case, as it assigns no outcome.
            std::expected<void, AssessmentError> outcome;
            switch (engine) {
                case AssessmentEngineKind::heuristic: coordinator_->ensureHeuristic(event_); break;
                case AssessmentEngineKind::localLLM: outcome = coordinator_->escalateToLocalLLM(event_); break;
                case AssessmentEngineKind::remoteLLM: outcome = coordinator_->escalateToRemoteLLM(event_); break;
            }
            // Only a failure is rendered from here; a success shows when a change signal triggers
            // render().
            if (!outcome) {
                errorMessage_ = outcome.error().errorDescription();
                render();
            }
        });
    } else if (engine == AssessmentEngineKind::heuristic) {
        errorMessage_ = AssessmentTexts::engineSwitchedOff(engine);
    } else {
        errorMessage_ = AssessmentTexts::engineNotAvailable(engine);
    }
    // Shows the new selection, and the message if one was set, without waiting for the queued run.
    render();
}

// Only the two escalations act; other kinds do nothing. Readiness is taken from the settings at
// the time of the click, so an escalation to a local model that is switched off ends in the
// not-available message.
void AssessmentView::handleRecommendation(const Recommendation& recommendation) {
    switch (recommendation.action) {
        case RecommendationActionKind::escalateToLocalLLM:
            // Passing false for the cached state means that the coordinator is asked even if it
            // already holds an assessment from this engine.
            handleEngineTap(AssessmentEngineKind::localLLM, state_.settings().localLLMEnabled, false);
            break;
        case RecommendationActionKind::escalateToRemoteLLM:
            handleEngineTap(AssessmentEngineKind::remoteLLM, state_.settings().remoteLLMEnabled, false);
            break;
        default: break;
    }
}

// Returns null when no card exists for the engine.
EngineCard* AssessmentView::engineCard(AssessmentEngineKind engine) const {
    for (auto* card : engineCards_)
        if (card->engine() == engine) return card;
    return nullptr;
}

// The vector is a copy, but its widgets belong to the panel and are disposed of by the next
// renderResults(). Do not keep them across a render.
std::vector<QWidget*> AssessmentView::resultCards() const { return resultCards_; }

// Makes what stays for the panel's lifetime. Results and errors get empty layouts here, filled
// later by render().
void AssessmentView::build() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // Event summary.
    {
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto* tile = detailSymbolTile(36, qText(icon(event_.kind)), dsWeighted(DSIcon::regular(), QFont::Medium),
                                      color(event_.severity), content);
        tile->setFixedSize(36, 36);
        row->addWidget(tile, 0, Qt::AlignVCenter);
        auto* lines = new QWidget(content);
        auto* linesColumn = cardColumn(lines, 1);
        auto* first = new QHBoxLayout;
        first->setSpacing(6);
        // The title wraps rather than lose its end in a narrow panel.
        auto* title = new DSLabel(localizedText(event_.titleKey()), DSTypography::bodyEmphasized(),
                                  DSColors::textPrimary(), lines);
        title->setWordWrap(true);
        first->addWidget(title, 1);
        // The separator, symbol and application name are aligned to the top, so they stay beside
        // the first line when the title wraps.
        first->addWidget(new DSLabel(QStringLiteral("·"), DSTypography::body(), DSColors::textTertiary(), lines), 0,
                         Qt::AlignTop);
        first->addWidget(new DSSymbolView(qText(event_.appIcon), DSIcon::badge(), DSColors::textSecondary(), lines), 0,
                         Qt::AlignTop);
        first->addWidget(new DSLabel(qText(event_.appDisplayName()), DSTypography::caption(),
                                     DSColors::textSecondary(), lines),
                         0, Qt::AlignTop);
        auto* age = new RelativeAgeText(event_.timestamp, lines);
        age->setFont(DSTypography::caption());
        QPalette agePalette = age->palette();
        agePalette.setColor(QPalette::WindowText, DSColors::textTertiary().resolved());
        age->setPalette(agePalette);
        linesColumn->addLayout(first);
        // The target has a line of its own (elided in the middle), the age one under it: the
        // panel is narrow, and the title line must fit it.
        summaryTarget_ = new DetailElidedLabel(qText(event_.target), DSTypography::mono(), DSColors::textSecondary(),
                                               Qt::ElideMiddle, lines);
        linesColumn->addWidget(summaryTarget_);
        linesColumn->addWidget(age);
        row->addWidget(lines, 1);
        summary_ = wrappedCard(content, 16);
        column->addWidget(summary_);
    }

    // Engine selector.
    {
        auto* content = new QWidget;
        auto* selector = cardColumn(content);
        selector->addWidget(new DSSectionHeader(QStringLiteral("Moteur d'évaluation"),
                                                QStringLiteral("Choisissez la profondeur d'analyse")));
        // Stacked, the cards take the column's width (their captions wrap for that width).
        auto* stack = new AdaptiveStack(8, 8, Qt::Alignment(), content);
        // The order of this list is the order on screen, from left to right or from top to bottom.
        for (AssessmentEngineKind engine :
             {AssessmentEngineKind::heuristic, AssessmentEngineKind::localLLM, AssessmentEngineKind::remoteLLM}) {
            auto* card = new EngineCard(engine, isReady(engine), stack);
            // The cached state is looked up at the moment of the tap, as it changes over time,
            // while readiness is the value the card was built with.
            connect(card, &QAbstractButton::clicked, this,
                    [this, card] { handleEngineTap(card->engine(), card->isReady(), isCached(card->engine())); });
            engineCards_.push_back(card);
            // Equal stretches share the row's width evenly between the three cards.
            stack->add(card, 1);
        }
        engineRow_ = stack;
        selector->addWidget(stack);
        column->addWidget(wrappedCard(content, 16));
    }

    // Results and errors have separate holders so that either can be replaced without disturbing
    // the other, and the error stays below the results whichever is rebuilt last.
    results_ = new QVBoxLayout;
    results_->setSpacing(16);
    column->addLayout(results_);
    errorHolder_ = new QVBoxLayout;
    errorHolder_->setSpacing(0);
    column->addLayout(errorHolder_);
    // Takes the spare height, so short content stays at the top instead of being spread out.
    column->addStretch(1);
    dsSetScrollContent(this, page);
}

// May be called at any time after build() and as often as needed: card states are set again, while
// results and error are rebuilt only on a difference.
void AssessmentView::render() {
    const bool inFlight = isInFlight();
    for (auto* card : engineCards_) {
        const bool cached = isCached(card->engine());
        const bool selected = card->engine() == selectedEngine_;
        // First match wins: running, then cached, then unavailable. With the remote model selected
        // and in flight, the heuristic result cached and the local model not ready, the cards show
        // a progress bar, a check mark and a clock in turn.
        EngineCard::Mark mark = EngineCard::Mark::none;
        if (inFlight && selected && !cached)
            mark = EngineCard::Mark::running;
        else if (cached)
            mark = EngineCard::Mark::cached;
        else if (!card->isReady() && card->engine() != AssessmentEngineKind::heuristic)
            mark = EngineCard::Mark::unavailable;
        card->setState(selected, mark);
    }
    // Holds what the result cards depend on. The engine is part of it for the waiting caption, and
    // the remote setting for the payload button. A new input to those cards must be added here, or
    // its change would not rebuild them.
    const Shown shown{assessment(), inFlight, selectedEngine_, state_.settings().remoteLLMEnabled};
    // An unrelated change of the app state leaves the existing cards alone, and with them any text
    // the user has selected.
    if (!lastShown_ || !(*lastShown_ == shown)) {
        lastShown_ = shown;
        renderResults(shown);
    }
    // Compares with the message last drawn, so tapping the same unavailable engine twice keeps the
    // card. The second test draws a message that has no card yet.
    if (lastError_ != errorMessage_ || (errorMessage_ && !errorCard_)) renderError();
}

// Replaces the whole set of result cards. A click on an Apply button can lead here while its
// signal is still being delivered and its card is among those removed, so the cards go through
// disposeWidget and not a plain delete.
void AssessmentView::renderResults(const Shown& shown) {
    for (QWidget* card : resultCards_) disposeWidget(card);
    resultCards_.clear();
    // An assessment takes precedence over the waiting state: if the selected engine already has
    // one, its cards show even while the event is in flight.
    if (shown.assessment) {
        const RiskAssessment& a = *shown.assessment;
        resultCards_ = {wrappedCard(scoreAndVerdictCard(a), 24), wrappedCard(factorsCard(a), 16),
                        wrappedCard(explanationCard(a), 16), wrappedCard(recommendationsCard(a), 16),
                        wrappedCard(metadataCard(a), 16)};
        shown_ = Results::cards;
    } else if (shown.inFlight) {
        resultCards_ = {wrappedCard(inFlightCard(), 24)};
        shown_ = Results::inFlight;
    } else {
        resultCards_ = {wrappedCard(emptyState(), 24)};
        shown_ = Results::empty;
    }
    // Added in list order, which is the order on screen; the layout also gives the cards their
    // parent.
    for (QWidget* card : resultCards_) results_->addWidget(card);
}

void AssessmentView::renderError() {
    // Recorded before the early return below, so that a cleared message is remembered too and the
    // next render() finds no difference.
    lastError_ = errorMessage_;
    if (errorCard_) disposeWidget(errorCard_);
    errorCard_ = nullptr;
    if (!errorMessage_) return;
    errorCard_ = wrappedCard(makeErrorCard(*errorMessage_), 16);
    errorHolder_->addWidget(errorCard_);
}

// ---- Score, verdict and factors

QWidget* AssessmentView::scoreAndVerdictCard(const RiskAssessment& assessment) {
    auto* content = new QWidget;
    // Gauge and text stand side by side with a gap of 24 if both fit at their ideal widths;
    // otherwise they are stacked with a gap of 16 and centred.
    auto* stack = new AdaptiveStack(24, 16, Qt::AlignHCenter, content);
    auto* gauge = new RiskScoreGauge(static_cast<int>(assessment.score), assessment.verdict, 140, stack);
    stack->add(gauge);
    // In a row the text takes the free width and the gauge keeps its own.
    stack->add(verdictText(assessment, stack), 1);
    auto* column = cardColumn(content, 0);
    column->addWidget(stack);
    content->setObjectName(QStringLiteral("scoreAndVerdict"));
    return content;
}

QWidget* AssessmentView::verdictText(const RiskAssessment& assessment, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("verdictText"));
    auto* column = cardColumn(box, 8);
    // One status kind colours both the symbol and the verdict badge; the confidence badge has its
    // own.
    const DSStatusKind kind = statusKind(assessment.verdict);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(new DSSymbolView(qText(icon(assessment.verdict)), DSIcon::regular(), color(kind), box));
    auto* verdict = new DSLabel(localizedText(rawValue(assessment.verdict)), DSTypography::title(),
                                DSColors::textPrimary(), box);
    verdict->setObjectName(QStringLiteral("verdictTitle"));
    title->addWidget(verdict);
    title->addStretch(1);
    column->addLayout(title);

    auto* verdictBadge = new DSStatusBadge(kind, qText(AssessmentTexts::verdictShortLabel(assessment.verdict)));
    verdictBadge->setObjectName(QStringLiteral("verdictBadge"));
    auto* confidence = new DSStatusBadge(statusKind(assessment.confidence),
                                         qText(AssessmentTexts::confidenceBadge(assessment.confidence)));
    confidence->setObjectName(QStringLiteral("confidenceBadge"));
    confidence->setToolTip(qText(AssessmentTexts::confidenceTooltip()));
    column->addWidget(detailButtonRow({verdictBadge, confidence}, box));
    // Reaches the row just added, as the last item of the column, so nothing may be added in
    // between. If the helper's row does not use a FlowLayout, the cast gives null and the spacing
    // is left as it is.
    if (auto* flow = dynamic_cast<FlowLayout*>(column->itemAt(column->count() - 1)->widget()->layout()))
        flow->setFlowSpacing(6);

    auto* engine = new QHBoxLayout;
    engine->setSpacing(6);
    engine->addWidget(new DSSymbolView(qText(icon(assessment.engine)), DSIcon::small(), engineColor(assessment.engine), box));
    auto* by = new DSLabel(qText(AssessmentTexts::evaluatedBy(assessment)), DSTypography::caption(),
                           DSColors::textSecondary(), box);
    by->setObjectName(QStringLiteral("evaluatedBy"));
    engine->addWidget(by);
    engine->addStretch(1);
    column->addLayout(engine);
    return box;
}

QWidget* AssessmentView::factorsCard(const RiskAssessment& assessment) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("factors"));
    auto* column = cardColumn(content);
    column->addWidget(new DSSectionHeader(QStringLiteral("Facteurs"), QStringLiteral("Ce qui a fait pencher la balance")));
    // Held in a local for the whole loop, since the last element is compared with each factor
    // below.
    const auto factors = assessment.topFactors();
    for (const auto& factor : factors) {
        auto* row = new QWidget(content);
        row->setObjectName(QStringLiteral("factorRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        const DSColor& tone = factorTone(factor);
        auto* tile = detailSymbolTile(28, qText(factor.icon), dsWeighted(DSIcon::small(), QFont::Medium), tone, row);
        tile->setFixedSize(28, 28);
        line->addWidget(tile, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* label = new DSLabel(qText(factor.label), DSTypography::bodyEmphasized(), DSColors::textPrimary(), row);
        // Factor texts are shown as typed; characters that look like markup must not be
        // interpreted. The same holds for the detail line.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        texts->addWidget(label);
        // The detail is optional; without it the row has the label alone and no empty line.
        if (factor.detail) {
            auto* detail = new DSLabel(qText(*factor.detail), DSTypography::caption(), DSColors::textSecondary(), row);
            detail->setTextFormat(Qt::PlainText);
            detail->setWordWrap(true);
            texts->addWidget(detail);
        }
        line->addLayout(texts, 1);
        auto* pill = new RoundedBox(tone.tinted(0.15), 9, row);
        auto* pillRow = new QHBoxLayout(pill);
        pillRow->setContentsMargins(8, 2, 8, 2);
        auto* weight = new DSLabel(qText(AssessmentTexts::weightLabel(factor.weight)), DSTypography::captionEmphasized(),
                                   tone, pill);
        weight->setObjectName(QStringLiteral("weight"));
        pillRow->addWidget(weight);
        line->addWidget(pill, 0, Qt::AlignVCenter);
        column->addWidget(row);
        // Puts a divider between rows but not after the last. The test goes by id, so it relies on
        // ids being unique in the list: a factor sharing the last one's id would get no divider.
        if (factor.id != factors.back().id) {
            auto* divider = new DetailDivider(content);
            column->addSpacing(2);
            column->addWidget(divider);
            column->addSpacing(2);
        }
    }
    return content;
}

// ---- Explanation, recommendations, technical details

QWidget* AssessmentView::explanationCard(const RiskAssessment& assessment) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("explanation"));
    auto* column = cardColumn(content);
    column->addWidget(new DSSectionHeader(QStringLiteral("Explication"), QStringLiteral("Lecture en langage naturel")));
    auto* text = new DSLabel({}, DSTypography::body(), DSColors::textPrimary(), content);
    text->setObjectName(QStringLiteral("explanationText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    // Rich text is used only when the Markdown was parsed; otherwise the explanation is shown
    // unchanged as plain text, so it does not disappear.
    if (auto html = AssessmentTexts::explanationHTML(assessment.humanExplanation)) {
        text->setTextFormat(Qt::RichText);
        // Lets the label open a clicked link with the system's handler, without a slot in this
        // class.
        text->setOpenExternalLinks(true);
        text->setText(*html);
    } else {
        text->setTextFormat(Qt::PlainText);
        // The length is passed explicitly, so the conversion covers the whole string and does not
        // stop at a null character.
        text->setText(QString::fromUtf8(assessment.humanExplanation.data(),
                                        static_cast<qsizetype>(assessment.humanExplanation.size())));
    }
    column->addWidget(text);
    return content;
}

QWidget* AssessmentView::recommendationsCard(const RiskAssessment& assessment) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("recommendations"));
    auto* column = cardColumn(content);
    column->addWidget(new DSSectionHeader(QStringLiteral("Que faire"),
                                          qText(AssessmentTexts::recommendationsSubtitle(assessment.recommendations.size()))));
    // An empty list gets one centred line instead of rows. Returning here also keeps back() in the
    // loop below from being used on an empty list.
    if (assessment.recommendations.empty()) {
        auto* none = new DSLabel(localizedText("Aucune action particulière nécessaire."), DSTypography::caption(),
                                 DSColors::textTertiary(), content);
        none->setObjectName(QStringLiteral("noRecommendation"));
        none->setAlignment(Qt::AlignHCenter);
        none->setContentsMargins(0, 12, 0, 12);
        column->addWidget(none);
        return content;
    }
    for (const auto& recommendation : assessment.recommendations) {
        column->addWidget(recommendationRow(recommendation, content));
        // As with the factors, the last row is recognised by its id, so the ids must differ within
        // the list.
        if (recommendation.id != assessment.recommendations.back().id) {
            column->addSpacing(4);
            column->addWidget(new DetailDivider(content));
            column->addSpacing(4);
        }
    }
    return content;
}

QWidget* AssessmentView::recommendationRow(const Recommendation& recommendation, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("recommendationRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    // The priority decides the colours of the tile, the badge and the button, so they agree within
    // a row.
    const DSStatusKind kind = statusKind(recommendation.priority);
    auto* tile = detailSymbolTile(30, qText(icon(recommendation.action)), dsWeighted(DSIcon::regular(), QFont::Medium),
                                  color(kind), row);
    tile->setFixedSize(30, 30);
    line->addWidget(tile, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* label = new DSLabel(qText(recommendation.label), DSTypography::bodyEmphasized(), DSColors::textPrimary(), row);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    texts->addWidget(label);
    auto* badge = new DSStatusBadge(kind, qText(badgeLabel(recommendation.priority)), std::nullopt, false, row);
    badge->setObjectName(QStringLiteral("priorityBadge"));
    texts->addWidget(badge, 0, Qt::AlignLeft);
    texts->addSpacing(2);
    auto* consequence = new DSLabel(qText(recommendation.consequence), DSTypography::caption(),
                                    DSColors::textSecondary(), row);
    consequence->setTextFormat(Qt::PlainText);
    consequence->setWordWrap(true);
    texts->addWidget(consequence);
    // Depends on the kind of action alone. An unavailable one gets the note and a disabled button;
    // whether an engine is enabled in the settings is checked later, on the click.
    const bool available = isAvailable(recommendation.action);
    if (!available) {
        auto* note = new DSLabel(qText(AssessmentTexts::unavailableActionNote()), DSTypography::caption(),
                                 DSColors::textTertiary(), row);
        note->setObjectName(QStringLiteral("unavailableNote"));
        note->setWordWrap(true);
        texts->addWidget(note);
    }
    line->addLayout(texts, 1);

    auto* apply = new QPushButton(localizedText("Appliquer"), row);
    apply->setObjectName(QStringLiteral("apply"));
    apply->setFont(DSTypography::captionEmphasized());
    // In a dialog, Qt makes push buttons auto-default; switched off here so that Return does not
    // apply a recommendation by accident.
    apply->setAutoDefault(false);
    // The colours are written with their alpha channel, as the disabled state is the same fill
    // tinted to 0.4 and would lose its transparency in a plain RGB form.
    apply->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 6px; "
                                        "padding: 3px 10px; } QPushButton:disabled { background-color: %2; }")
                             .arg(fill(kind).resolved().name(QColor::HexArgb),
                                  fill(kind).tinted(0.4).resolved().name(QColor::HexArgb)));
    apply->setEnabled(available);
    // Captured by copy: the reference leads into a snapshot local to render(), which is gone by
    // the time the button is clicked.
    connect(apply, &QPushButton::clicked, this, [this, recommendation] { handleRecommendation(recommendation); });
    line->addWidget(apply, 0, Qt::AlignTop);
    return row;
}

QWidget* AssessmentView::metadataCard(const RiskAssessment& assessment) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("metadata"));
    auto* column = cardColumn(content);
    column->addWidget(new DSSectionHeader(QStringLiteral("Détails techniques")));
    for (const auto& meta : AssessmentTexts::metaRows(assessment)) {
        auto* row = new QWidget(content);
        row->setObjectName(QStringLiteral("metaRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* symbol = new DSSymbolView(qText(meta.icon), DSIcon::small(), DSColors::textTertiary(), row);
        // A fixed width lines up the labels of the rows, whatever the width of their symbols.
        symbol->setFixedWidth(16);
        line->addWidget(symbol, 0, Qt::AlignVCenter);
        // The label is a localisation key and is looked up, while the value further down is shown
        // as given.
        line->addWidget(new DSLabel(localizedText(meta.label), DSTypography::caption(), DSColors::textSecondary(), row),
                        0, Qt::AlignVCenter);
        line->addStretch(1);
        auto* value = new DSLabel(qText(meta.value), DSTypography::body(), DSColors::textPrimary(), row);
        value->setObjectName(QStringLiteral("value"));
        value->setTextFormat(Qt::PlainText);
        line->addWidget(value, 0, Qt::AlignVCenter);
        column->addWidget(row);
    }
    // Without a label there is neither button nor divider. The answer depends on the assessment's
    // engine, which is the one that produced it, and on the remote setting.
    if (auto label = AssessmentTexts::payloadButtonLabel(assessment.engine, state_.settings().remoteLLMEnabled)) {
        column->addSpacing(4);
        column->addWidget(new DetailDivider(content));
        column->addSpacing(4);
        auto* button = new QPushButton(dsSymbolIcon(QStringLiteral("eye"), DSIcon::small(), DSColors::textPrimary()),
                                       qText(*label), content);
        button->setObjectName(QStringLiteral("payloadButton"));
        button->setFont(DSTypography::bodyEmphasized());
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this] { setShowPayloadPreview(true); });
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    return content;
}

// ---- Waiting, empty and error states

QWidget* AssessmentView::inFlightCard() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("inFlight"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* progress = new QProgressBar(content);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(32, 8);
    row->addWidget(progress, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new DSLabel(localizedText("Évaluation en cours"), DSTypography::bodyEmphasized(),
                                 DSColors::textPrimary(), content));
    // Names the selected engine, since the coordinator reports just the event as in flight.
    // Selecting another engine changes the snapshot, so the caption is rebuilt with the new name.
    auto* caption = new DSLabel(qText(AssessmentTexts::inFlightCaption(selectedEngine_)), DSTypography::caption(),
                                DSColors::textSecondary(), content);
    caption->setObjectName(QStringLiteral("inFlightCaption"));
    texts->addWidget(caption);
    row->addLayout(texts);
    row->addStretch(1);
    return content;
}

// Shown when the selected engine has no assessment and nothing is in flight for the event, which
// includes a panel without a coordinator.
QWidget* AssessmentView::emptyState() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("emptyState"));
    auto* column = cardColumn(content);
    column->addWidget(new DSSymbolView(QStringLiteral("wand.and.stars"), dsWeighted(DSIcon::illustration(), QFont::Light),
                                       DSColors::textTertiary(), content),
                      0, Qt::AlignHCenter);
    auto* title = new DSLabel(localizedText("Aucune évaluation pour ce moteur"), DSTypography::heading(),
                              DSColors::textPrimary(), content);
    title->setObjectName(QStringLiteral("emptyTitle"));
    // Both texts wrap, centred, in a narrow panel.
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* hint = new DSLabel(localizedText("Sélectionnez un moteur ci-dessus pour lancer l'analyse."),
                             DSTypography::caption(), DSColors::textSecondary(), content);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    column->addWidget(hint);
    return content;
}

// Builds the content for one message; renderError() wraps it in a card and replaces the card when
// the message changes.
QWidget* AssessmentView::makeErrorCard(const std::string& message) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("errorCard"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new DSSymbolView(QStringLiteral("exclamationmark.triangle.fill"), DSIcon::regular(),
                                    DSColors::warning(), content),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new DSLabel(localizedText("Évaluation impossible"), DSTypography::bodyEmphasized(),
                                 DSColors::textPrimary(), content));
    auto* text = new DSLabel(qText(message), DSTypography::caption(), DSColors::textSecondary(), content);
    text->setObjectName(QStringLiteral("errorMessage"));
    // The message may come from a failed evaluation, so it is shown literally and wraps instead of
    // widening the panel.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    return content;
}

}  // namespace quorrin
