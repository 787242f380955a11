// The assessment panel with a real coordinator: the first heuristic run, the engine cards,
// refused engines, the waiting and empty states, the result cards and the payload sheet.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QKeyEvent>

#include "app/AppState/AppState.hpp"
#include "app/Assessment/AssessmentCoordinator.hpp"
#include "app/DesignSystem/Components/DSCard.hpp"
#include "app/DesignSystem/Components/DSHeaders.hpp"
#include "app/DesignSystem/Components/DSLabel.hpp"
#include "app/DesignSystem/Components/DSStatusBadge.hpp"
#include "app/Features/Assessment/AssessmentTexts.hpp"
#include "app/Features/Assessment/AssessmentView.hpp"
#include "app/Features/EventDetail/DetailWidgets.hpp"
#include "platform/core/ManualScheduler.hpp"
#include "tests/app/AppTestSupport.hpp"
#include "tests/app/DesignSystem/DSTestSupport.hpp"

namespace quorrin {
namespace {

using K = ActivityEvent::Kind;
using E = AssessmentEngineKind;
using Results = AssessmentView::Results;

// Runs a real coordinator on two schedulers that advance only when told to. A test can thus look
// at the panel while a run is pending, then call runEngines() and look at the result.
class AssessmentViewTest : public test::DSTest {
protected:
    void SetUp() override {
        DSTest::SetUp();
        state = std::make_shared<AppState>();
        coordinator = std::make_unique<AssessmentCoordinator>(state, main, pool, test::fixedClock());
    }
    // The pool comes before the main scheduler in each round, so work done on the pool can hand
    // over its result within the same round. Four rounds leave room for results that start further
    // work.
    void runEngines() {
        for (int i = 0; i < 4; ++i) {
            pool.runPending();
            main.runPending();
        }
    }
    // Runs Qt's own queue only; it does not move the two manual schedulers. A test that waits for
    // an engine needs runEngines() instead.
    void settle() {
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    }
    // Showing the view is what starts the first heuristic run, so it returns with that run still
    // pending. At 900 pixels the engine cards have room to stand side by side.
    std::unique_ptr<AssessmentView> shownView(const ActivityEvent& e) {
        auto view = std::make_unique<AssessmentView>(*state, coordinator.get(), e);
        view->resize(900, 700);
        view->show();
        return view;
    }
    // Returns an empty string when there is no error card, so a comparison with a message fails
    // instead of crashing.
    QString errorText(const AssessmentView& view) const {
        if (!view.errorCard()) return {};
        return view.errorCard()->findChild<DSLabel*>("errorMessage")->text();
    }
    // Looks up a result card by position. at() throws for an index past the end, and the result is
    // null when the entry is no DSCard or its content is not a T.
    template <typename T = QWidget>
    T* cardContent(const AssessmentView& view, int index) const {
        auto* card = qobject_cast<DSCard*>(view.resultCards().at(static_cast<std::size_t>(index)));
        return card ? qobject_cast<T*>(card->content()) : nullptr;
    }

    test::ScopedTimeZone utc_{"UTC"};
    // Both schedulers and the state are declared before the coordinator that was given them, so
    // they are still alive when it is destroyed.
    ManualScheduler main;
    ManualScheduler pool;
    std::shared_ptr<AppState> state;
    std::unique_ptr<AssessmentCoordinator> coordinator;
    const ActivityEvent event = test::event(K::sensitiveAccess, "~/.ssh/id_rsa", DSStatusKind::critical,
                                            test::utcInstant(12), "Claude");
};

TEST_F(AssessmentViewTest, FirstShowRunsTheHeuristicAndResultsReplaceTheEmptyState) {
    auto view = shownView(event);
    EXPECT_EQ(view->selectedEngine(), E::heuristic);
    EXPECT_TRUE(view->engineCard(E::heuristic)->isSelectedEngine());
    // The run is queued but nothing has executed yet, so both the results area and the engine's
    // card must show that it is under way.
    EXPECT_EQ(view->shownResults(), Results::inFlight);
    EXPECT_EQ(view->engineCard(E::heuristic)->mark(), EngineCard::Mark::running);

    runEngines();
    EXPECT_EQ(view->shownResults(), Results::cards);
    // The cards have fixed positions that other tests rely on: 0 is the score, 1 the factors, 3
    // the recommendations and 4 the technical details.
    ASSERT_EQ(view->resultCards().size(), 5u);
    // The score card is set apart by a wider padding than the one that follows it.
    EXPECT_EQ(qobject_cast<DSCard*>(view->resultCards()[0])->padding(), 24);
    EXPECT_EQ(qobject_cast<DSCard*>(view->resultCards()[1])->padding(), 16);
    EXPECT_EQ(view->engineCard(E::heuristic)->mark(), EngineCard::Mark::cached);
    EXPECT_EQ(view->engineCard(E::heuristic)->markView()->accessibleName(), "Évaluation effectuée");

    // Leaving and coming back shows the stored result at once, without a run.
    view.reset();
    // The result is kept by the coordinator, not by the view, so a new view for the same event
    // finds it. The empty pool proves that no second run was queued.
    view = shownView(event);
    EXPECT_EQ(view->shownResults(), Results::cards);
    EXPECT_EQ(pool.pendingCount(), 0u);
}

TEST_F(AssessmentViewTest, LanguageModelCardsAreNotReadyAndExplainWhy) {
    runEngines();
    auto view = shownView(event);
    // Lets the heuristic finish, so that going back to it at the end of the test finds a stored
    // result.
    runEngines();
    for (E engine : {E::localLLM, E::remoteLLM}) {
        auto* card = view->engineCard(engine);
        EXPECT_EQ(card->mark(), EngineCard::Mark::unavailable);
        EXPECT_EQ(card->markView()->accessibleName(), "Pas encore disponible");
        EXPECT_EQ(card->captionLabel()->text(), "Bientôt disponible");
        EXPECT_DOUBLE_EQ(card->drawnOpacity(), 0.8);
    }
    EXPECT_EQ(view->engineCard(E::heuristic)->captionLabel()->text(), "Instantané · gratuit · 100% local");
    EXPECT_DOUBLE_EQ(view->engineCard(E::heuristic)->drawnOpacity(), 1.0);

    // An engine that is not ready can still be selected. The selection moves, the results area
    // empties and the reason appears, instead of the click being ignored.
    view->engineCard(E::localLLM)->click();
    EXPECT_EQ(view->selectedEngine(), E::localLLM);
    EXPECT_TRUE(view->engineCard(E::localLLM)->isSelectedEngine());
    EXPECT_FALSE(view->engineCard(E::heuristic)->isSelectedEngine());
    EXPECT_EQ(view->shownResults(), Results::empty);
    EXPECT_EQ(errorText(*view),
              "Le moteur LLM local n'est pas encore disponible : seule l'évaluation heuristique est active.");
    // The card offers nothing to press, since trying again could not make the engine available.
    EXPECT_TRUE(view->errorCard()->findChildren<QAbstractButton*>().isEmpty());

    // Going back removes the message and shows the heuristic's stored result; the pool stays
    // empty, so nothing was computed again.
    view->engineCard(E::heuristic)->click();
    EXPECT_EQ(view->errorCard(), nullptr);
    EXPECT_EQ(view->shownResults(), Results::cards);
    EXPECT_EQ(pool.pendingCount(), 0u);
}

TEST_F(AssessmentViewTest, EscalationFromARecommendationFollowsTheSettingsSwitch) {
    auto view = shownView(event);
    Recommendation local;
    local.action = RecommendationActionKind::escalateToLocalLLM;
    // A recommendation to escalate acts like a choice of engine: it moves the selection and shows
    // the message at once, with no event loop in between.
    view->handleRecommendation(local);
    EXPECT_EQ(view->selectedEngine(), E::localLLM);
    EXPECT_EQ(errorText(*view),
              "Le moteur LLM local n'est pas encore disponible : seule l'évaluation heuristique est active.");

    // Starts from a copy of the current settings, so that only the switch under test changes.
    AppSettings settings = state->settings();
    settings.remoteLLMEnabled = true;
    state->setSettings(settings);
    Recommendation remote;
    remote.action = RecommendationActionKind::escalateToRemoteLLM;
    view->handleRecommendation(remote);
    // Here the message comes later than in the local case: the previous error is gone at once, and
    // the new one appears only after the event loop has run.
    EXPECT_EQ(view->errorCard(), nullptr);
    settle();
    EXPECT_EQ(errorText(*view), "Le moteur est désactivé dans les réglages.");

    Recommendation other;
    other.action = RecommendationActionKind::rotateCredentials;
    // An action that is no escalation leaves the engine alone, so the selection stays where the
    // previous step put it.
    view->handleRecommendation(other);
    EXPECT_EQ(view->selectedEngine(), E::remoteLLM);
}

TEST_F(AssessmentViewTest, WaitingCardNamesTheSelectedEngine) {
    auto view = shownView(event);
    view->handleEngineTap(E::localLLM, false, false);
    // The first heuristic run is still pending because runEngines() has not been called. The
    // waiting card therefore stays, but its caption names the engine now selected.
    EXPECT_TRUE(view->isInFlight());
    EXPECT_EQ(view->shownResults(), Results::inFlight);
    EXPECT_EQ(cardContent(*view, 0)->findChild<DSLabel*>("inFlightCaption")->text(),
              "Le moteur LLM local analyse l'événement…");
    // The error card stands below the results.
    ASSERT_NE(view->errorCard(), nullptr);
    runEngines();
    // The heuristic has finished, but its result belongs to another engine than the selected one,
    // so the area turns empty instead of showing it.
    EXPECT_EQ(view->shownResults(), Results::empty);
    EXPECT_EQ(cardContent(*view, 0)->objectName(), "emptyState");
}

TEST_F(AssessmentViewTest, ResultCardsShowVerdictFactorsRecommendationsAndDetails) {
    auto view = shownView(event);
    runEngines();
    // Expected values are read from the coordinator's own result, so the test checks how the cards
    // present it and does not depend on the scores the engine happens to give.
    const auto assessment = coordinator->assessment(event, E::heuristic).value();

    auto* score = cardContent(*view, 0);
    EXPECT_EQ(score->findChild<DSLabel*>("verdictTitle")->text().toStdString(), rawValue(assessment.verdict));
    EXPECT_EQ(score->findChild<DSLabel*>("evaluatedBy")->text().toStdString(),
              "Évalué par Heuristique · " + AssessmentTexts::formattedLatency(assessment.latencyMs));
    EXPECT_EQ(score->findChild<DSStatusBadge*>("confidenceBadge")->toolTip(),
              "Niveau lié au nombre d'indices relevés, pas à une probabilité mesurée.");

    auto* factors = cardContent(*view, 1);
    const auto rows = factors->findChildren<QWidget*>("factorRow", Qt::FindDirectChildrenOnly);
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(assessment.factors.size()));
    // Dividers stand between rows, so there is one fewer than rows. The search is limited to
    // direct children so that a divider nested deeper is not counted.
    EXPECT_EQ(factors->findChildren<DetailDivider*>(Qt::FindDirectChildrenOnly).size(), rows.size() - 1);
    // The rows are drawn from topFactors(), not from the stored order of the factors, so the first
    // row must carry the weight of its first entry.
    const auto top = assessment.topFactors();
    EXPECT_EQ(rows[0]->findChild<DSLabel*>("weight")->text().toStdString(),
              AssessmentTexts::weightLabel(top[0].weight));

    auto* recommendations = cardContent(*view, 3);
    const auto recommendationRows = recommendations->findChildren<QWidget*>("recommendationRow");
    ASSERT_EQ(recommendationRows.size(), static_cast<qsizetype>(assessment.recommendations.size()));
    for (auto* row : recommendationRows) {
        // Each recommendation is shown with its button disabled and a note beside it, so no row
        // suggests that the action can be carried out from here.
        EXPECT_FALSE(row->findChild<QPushButton*>("apply")->isEnabled());
        EXPECT_EQ(row->findChild<DSLabel*>("unavailableNote")->text(),
                  "Pas encore disponible : Quorrin n'applique pas cette action.");
    }
    // Without recommendations the subtraction gives -1, which is raised to 0 dividers.
    EXPECT_EQ(recommendations->findChildren<DetailDivider*>().size(),
              std::max<qsizetype>(0, recommendationRows.size() - 1));

    auto* details = cardContent(*view, 4);
    const auto metaRows = details->findChildren<QWidget*>("metaRow");
    ASSERT_EQ(metaRows.size(), 5);
    EXPECT_EQ(metaRows[4]->findChild<DSLabel*>("value")->text().toStdString(),
              std::to_string(assessment.factors.size()));
    // The remote model is off and the result comes from the heuristic, the combination for which
    // AssessmentTexts gives no button label.
    EXPECT_EQ(details->findChild<QPushButton*>("payloadButton"), nullptr);

    // Switching the remote model on redraws the card with the payload button.
    AppSettings settings = state->settings();
    settings.remoteLLMEnabled = true;
    state->setSettings(settings);
    // The content is fetched again because the redraw replaces it. The pointer held in details
    // belongs to the earlier card and must not be used from here on.
    auto* button = cardContent(*view, 4)->findChild<QPushButton*>("payloadButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Voir le payload qui serait envoyé en LLM distant");
    button->click();
    EXPECT_TRUE(view->showPayloadPreview());
    ASSERT_NE(view->payloadSheet(), nullptr);
}

TEST_F(AssessmentViewTest, PayloadSheetFollowsTheSettingsAndClosesBothWays) {
    AppSettings settings = state->settings();
    settings.remoteLLMProvider = RemoteLLMProvider::custom;
    settings.remoteLLMAnonymizePaths = false;
    state->setSettings(settings);
    auto view = shownView(event);
    view->setShowPayloadPreview(true);
    // This pointer is used again after the settings change below: the open sheet updates its text
    // in place, whereas the result cards are rebuilt.
    auto* sheet = view->payloadSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->width(), PayloadPreviewSheet::kWidth);
    EXPECT_EQ(sheet->subtitleLabel()->text(),
              "Données après anonymisation, telles qu'elles seraient envoyées à Endpoint personnalisé.");
    // With anonymization off the path goes into the payload unchanged. The "paths" entry repeats
    // the setting, which the change below turns to true.
    EXPECT_TRUE(sheet->payloadLabel()->text().contains("\"target\": \"~/.ssh/id_rsa\""))
        << sheet->payloadLabel()->text().toStdString();
    EXPECT_TRUE(sheet->payloadLabel()->text().contains("\"paths\": false"));
    EXPECT_EQ(sheet->payloadScroll()->maximumHeight(), PayloadPreviewSheet::kMaximumTextHeight);

    settings.remoteLLMAnonymizePaths = true;
    state->setSettings(settings);
    EXPECT_TRUE(sheet->payloadLabel()->text().contains("\"paths\": true"));

    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // sendEvent delivers the key before it returns. Once settle() has run the sheet is closed, so
    // the view is asked for its state and the old pointer is left alone.
    QCoreApplication::sendEvent(sheet, &press);
    settle();
    EXPECT_FALSE(view->showPayloadPreview());
    EXPECT_EQ(view->payloadSheet(), nullptr);

    view->setShowPayloadPreview(true);
    // Opening again makes another sheet, so it is taken from the view and not from the pointer
    // above. The close symbol must clear the same flag as the Return key.
    view->payloadSheet()->closeSymbol()->click();
    settle();
    EXPECT_FALSE(view->showPayloadPreview());
}

TEST_F(AssessmentViewTest, EngineCardsStackInANarrowPanelAndTheTargetIsShortenedInTheMiddle) {
    auto longEvent = event;
    longEvent.target = "/Users/ana/un/chemin/vraiment/très/long/pour/tenir/sur/une/seule/ligne/fichier.txt";
    auto view = shownView(longEvent);
    settle();
    auto* row = view->engineRow();
    // Positions are mapped into the engine row, so the cards can be compared even if they sit in
    // different parent widgets.
    const auto top = [&](E e) { return view->engineCard(e)->mapTo(row, QPoint(0, 0)); };
    // At 900 pixels the first and last cards share a line and a height, although their captions
    // differ in length.
    EXPECT_EQ(top(E::heuristic).y(), top(E::remoteLLM).y());
    EXPECT_EQ(view->engineCard(E::heuristic)->height(), view->engineCard(E::remoteLLM)->height());

    // At 360 pixels the cards stand one under another in the same order: heuristic, local, remote.
    // The new layout is there only after settle().
    view->resize(360, 700);
    settle();
    EXPECT_LT(top(E::heuristic).y(), top(E::localLLM).y());
    EXPECT_LT(top(E::localLLM).y(), top(E::remoteLLM).y());
    // The summary cuts the middle of the path, so both the root and the file name can still be
    // read.
    const QString shown = view->summaryTarget()->shownText();
    EXPECT_TRUE(shown.contains(QStringLiteral("…")));
    EXPECT_TRUE(shown.startsWith("/Users"));
    EXPECT_TRUE(shown.endsWith("fichier.txt"));
}

}  // namespace
}  // namespace quorrin
