#pragma once
// The risk-assessment panel of one activity event: a summary of the event, the choice of
// engine (heuristic, local model, remote model) and, for the chosen engine, either the five
// result cards (score and verdict, factors, explanation, recommendations, technical details),
// the waiting card while the coordinator runs the event, or the empty state; an error card
// under them after a refused or failed run; and the sheet that previews what a remote model
// would receive. Results live in the coordinator only; the panel redraws when it changes.
#include <QAbstractButton>
#include <QDialog>
#include <QScrollArea>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/ActivityEvent.hpp"
#include "app/Models/RiskAssessment.hpp"

class QHBoxLayout;
class QVBoxLayout;

namespace quorrin {

class AppState;
class AssessmentCoordinator;
class DSLabel;
class DetailElidedLabel;
class EngineCard;
class PayloadPreviewSheet;

class AssessmentView : public QScrollArea {
    Q_OBJECT
public:
    // `coordinator` null: the one of the app's environment (a panel without coordinator
    // shows the empty state and runs nothing).
    AssessmentView(AppState& state, AssessmentCoordinator* coordinator, const ActivityEvent& event,
                   QWidget* parent = nullptr);
    AssessmentView(AppState& state, const ActivityEvent& event, QWidget* parent = nullptr);
    ~AssessmentView() override;

    const ActivityEvent& event() const { return event_; }
    AssessmentEngineKind selectedEngine() const { return selectedEngine_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    bool showPayloadPreview() const { return showPayloadPreview_; }
    void setShowPayloadPreview(bool show);
    // The result held for the selected engine, and whether the event is being assessed.
    std::optional<RiskAssessment> assessment() const;
    bool isInFlight() const;
    bool isCached(AssessmentEngineKind engine) const;
    static bool isReady(AssessmentEngineKind engine);

    // Selects an engine and runs it when needed, or says why it cannot run.
    void handleEngineTap(AssessmentEngineKind engine, bool isReady, bool cached);
    // "Appliquer" of a recommendation: the two escalations go through handleEngineTap.
    void handleRecommendation(const Recommendation& recommendation);

    // --- Parts, for tests ---
    enum class Results { cards, inFlight, empty };
    Results shownResults() const { return shown_; }
    EngineCard* engineCard(AssessmentEngineKind engine) const;
    QWidget* engineRow() const { return engineRow_; }
    QWidget* summaryCard() const { return summary_; }
    DetailElidedLabel* summaryTarget() const { return summaryTarget_; }
    // The cards under the engine selector, top to bottom (each a DSCard).
    std::vector<QWidget*> resultCards() const;
    QWidget* errorCard() const { return errorCard_; }
    PayloadPreviewSheet* payloadSheet() const { return sheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Shown {
        std::optional<RiskAssessment> assessment;
        bool inFlight = false;
        AssessmentEngineKind engine = AssessmentEngineKind::heuristic;
        bool remoteLLMEnabled = false;
        bool operator==(const Shown&) const = default;
    };

    void build();
    void render();
    void renderResults(const Shown& shown);
    void renderError();
    QWidget* scoreAndVerdictCard(const RiskAssessment& assessment);
    QWidget* verdictText(const RiskAssessment& assessment, QWidget* parent);
    QWidget* factorsCard(const RiskAssessment& assessment);
    QWidget* explanationCard(const RiskAssessment& assessment);
    QWidget* recommendationsCard(const RiskAssessment& assessment);
    QWidget* recommendationRow(const Recommendation& recommendation, QWidget* parent);
    QWidget* metadataCard(const RiskAssessment& assessment);
    QWidget* inFlightCard();
    QWidget* emptyState();
    QWidget* makeErrorCard(const std::string& message);

    AppState& state_;
    AssessmentCoordinator* coordinator_;
    ActivityEvent event_;
    AssessmentEngineKind selectedEngine_ = AssessmentEngineKind::heuristic;
    std::optional<std::string> errorMessage_;
    bool showPayloadPreview_ = false;

    Results shown_ = Results::empty;
    std::optional<Shown> lastShown_;
    std::optional<std::string> lastError_;
    QWidget* summary_ = nullptr;
    DetailElidedLabel* summaryTarget_ = nullptr;
    QWidget* engineRow_ = nullptr;
    std::vector<EngineCard*> engineCards_;
    QVBoxLayout* results_ = nullptr;
    std::vector<QWidget*> resultCards_;
    QVBoxLayout* errorHolder_ = nullptr;
    QWidget* errorCard_ = nullptr;
    PayloadPreviewSheet* sheet_ = nullptr;
};

// One engine of the selector: symbol, name, status mark (running, done, not yet available)
// and its caption, tinted when selected.
class EngineCard : public QAbstractButton {
    Q_OBJECT
public:
    enum class Mark { none, running, cached, unavailable };

    EngineCard(AssessmentEngineKind engine, bool isReady, QWidget* parent = nullptr);
    AssessmentEngineKind engine() const { return engine_; }
    bool isReady() const { return ready_; }
    bool isSelectedEngine() const { return selected_; }
    Mark mark() const { return mark_; }
    // The mark's widget (accessibility label "Évaluation effectuée", "Pas encore disponible").
    QWidget* markView() const { return markView_; }
    DSLabel* captionLabel() const { return caption_; }
    double drawnOpacity() const;
    void setState(bool selected, Mark mark);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AssessmentEngineKind engine_;
    bool ready_;
    bool selected_ = false;
    Mark mark_ = Mark::none;
    QHBoxLayout* header_ = nullptr;
    QWidget* markView_ = nullptr;
    DSLabel* caption_ = nullptr;
};

// The sheet that shows the payload a remote model would receive for the event.
class PayloadPreviewSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kMaximumTextHeight = 360;

    PayloadPreviewSheet(AppState& state, AssessmentCoordinator* coordinator, const ActivityEvent& event,
                        QWidget* parent = nullptr);
    DSLabel* subtitleLabel() const { return subtitle_; }
    DSLabel* payloadLabel() const { return payload_; }
    QScrollArea* payloadScroll() const { return scroll_; }
    QAbstractButton* closeSymbol() const { return closeSymbol_; }
    QAbstractButton* closeButton() const { return closeButton_; }
    // Asks the coordinator again with the settings of now.
    void refresh();

private:
    AppState& state_;
    AssessmentCoordinator* coordinator_;
    ActivityEvent event_;
    DSLabel* subtitle_ = nullptr;
    DSLabel* payload_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QAbstractButton* closeSymbol_ = nullptr;
    QAbstractButton* closeButton_ = nullptr;
};

}  // namespace quorrin
