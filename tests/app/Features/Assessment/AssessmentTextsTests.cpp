// The texts of the assessment cards: latency, weights, badges, engine messages, technical
// details, the payload button and the explanation's inline Markdown.
#include <gtest/gtest.h>

#include "app/Features/Assessment/AssessmentTexts.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {
namespace {

using E = AssessmentEngineKind;

// The translation table is set through a static call and outlives a test. Emptying it before each
// one brings back the French source texts, whatever table an earlier test installed.
class AssessmentTextsTest : public ::testing::Test {
protected:
    void SetUp() override { Localized::setTable({}); }
};

TEST_F(AssessmentTextsTest, LatencyAndWeightTexts) {
    // Below 100 ms, negative values included, the text is a word. From 100 to 999 it is whole
    // milliseconds, and from 1000 seconds with one rounded decimal: 1260 gives 1.26, shown as 1.3,
    // and 1234 gives 1.2.
    const std::pair<std::int64_t, std::string> latencies[] = {
        {-5, "instantané"}, {1, "instantané"}, {99, "instantané"}, {100, "100 ms"},
        {999, "999 ms"},    {1000, "1.0 s"},   {1260, "1.3 s"},    {1234, "1.2 s"},
    };
    for (const auto& [ms, text] : latencies) EXPECT_EQ(AssessmentTexts::formattedLatency(ms), text) << ms;
    // Zero has no sign to show and becomes a dash; a positive weight gets an explicit plus.
    EXPECT_EQ(AssessmentTexts::weightLabel(0), "—");
    EXPECT_EQ(AssessmentTexts::weightLabel(35), "+35 pts");
    EXPECT_EQ(AssessmentTexts::weightLabel(-4), "-4 pts");
}

TEST_F(AssessmentTextsTest, VerdictConfidenceAndEngineTexts) {
    EXPECT_EQ(AssessmentTexts::verdictShortLabel(RiskVerdict::legitimate), "Score faible");
    EXPECT_EQ(AssessmentTexts::verdictShortLabel(RiskVerdict::unusual), "Score modéré");
    EXPECT_EQ(AssessmentTexts::verdictShortLabel(RiskVerdict::suspicious), "Score élevé");
    EXPECT_EQ(AssessmentTexts::verdictShortLabel(RiskVerdict::dangerous), "Score critique");
    EXPECT_EQ(AssessmentTexts::confidenceBadge(Confidence::high), "Confiance : élevée");
    EXPECT_EQ(AssessmentTexts::confidenceBadge(Confidence::low), "Confiance : faible");

    // Only the latency is set, so the name in the text also proves that a new assessment defaults
    // to the heuristic engine.
    RiskAssessment a;
    a.latencyMs = 1;
    EXPECT_EQ(AssessmentTexts::evaluatedBy(a), "Évalué par Heuristique · instantané");
    EXPECT_EQ(AssessmentTexts::engineNotAvailable(E::localLLM),
              "Le moteur LLM local n'est pas encore disponible : seule l'évaluation heuristique est active.");
    EXPECT_EQ(AssessmentTexts::engineCardCaption(E::heuristic), "Instantané · gratuit · 100% local");
    EXPECT_EQ(AssessmentTexts::engineCardCaption(E::remoteLLM), "Bientôt disponible");
    EXPECT_EQ(AssessmentTexts::inFlightCaption(E::localLLM), "Le moteur LLM local analyse l'événement…");
    EXPECT_EQ(AssessmentTexts::payloadSubtitle(RemoteLLMProvider::custom),
              "Données après anonymisation, telles qu'elles seraient envoyées à Endpoint personnalisé.");
    EXPECT_EQ(AssessmentTexts::recommendationsSubtitle(0), "0 actions recommandées");

    // A value holding a placeholder comes through as it is.
    Localized::setTable({{"LLM local", "Local %@ LLM"}});
    // The engine's name must be inserted in one pass. If the result were scanned again, the marker
    // inside the name would be taken for another slot to fill.
    EXPECT_EQ(AssessmentTexts::inFlightCaption(E::localLLM), "Le moteur Local %@ LLM analyse l'événement…");
}

TEST_F(AssessmentTextsTest, MetaRowsAndPayloadButton) {
    RiskAssessment a;
    a.engine = E::remoteLLM;
    a.confidence = Confidence::medium;
    a.latencyMs = 250;
    // The order of the five rows is part of the contract, since the details card draws them by
    // position. The last one counts the factors, none here.
    const auto rows = AssessmentTexts::metaRows(a);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (AssessmentTexts::MetaRow{"Moteur", "LLM distant", "globe"}));
    EXPECT_EQ(rows[1].label, "Évalué à");
    EXPECT_EQ(rows[2], (AssessmentTexts::MetaRow{"Latence", "250 ms", "stopwatch"}));
    EXPECT_EQ(rows[3], (AssessmentTexts::MetaRow{"Confiance", "Moyenne", "gauge.medium"}));
    EXPECT_EQ(rows[4], (AssessmentTexts::MetaRow{"Facteurs analysés", "0", "list.bullet.indent"}));

    // After a remote run the label speaks of a payload that was sent, even with the flag off.
    // After a heuristic run it is conditional with the flag on, and with the flag off there is no
    // label, hence no button.
    EXPECT_EQ(AssessmentTexts::payloadButtonLabel(E::remoteLLM, false), "Voir le payload envoyé au LLM distant");
    EXPECT_EQ(AssessmentTexts::payloadButtonLabel(E::heuristic, true), "Voir le payload qui serait envoyé en LLM distant");
    EXPECT_FALSE(AssessmentTexts::payloadButtonLabel(E::heuristic, false));
}

TEST_F(AssessmentTextsTest, ExplanationRendersInlineMarkdownOnly) {
    // value() throws when there is no HTML, so a text refused by mistake fails the test here
    // instead of comparing as empty.
    const auto html = [](const std::string& text) { return AssessmentTexts::explanationHTML(text).value().toStdString(); };
    const std::string prefix = "<span style=\"white-space: pre-wrap\">";
    EXPECT_EQ(html("Un **fichier** sensible"), prefix + "Un <b>fichier</b> sensible</span>");
    EXPECT_EQ(html("ligne 1\nligne 2"), prefix + "ligne 1<br>ligne 2</span>");
    // Heading and list marks belong to block Markdown and stay as typed; only the line break is
    // converted.
    EXPECT_EQ(html("# Titre\n- point"), prefix + "# Titre<br>- point</span>");
    EXPECT_EQ(html("*a* `x<y>` _b_"), prefix + "<i>a</i> <code>x&lt;y&gt;</code> <i>b</i></span>");
    // Markers without a partner, or with spaces around them, are ordinary characters.
    EXPECT_EQ(html("un ** seul et 2 * 3"), prefix + "un ** seul et 2 * 3</span>");
    // Angle brackets of the input are escaped, so the only tags in the result are those the
    // renderer writes itself.
    EXPECT_EQ(html("<b>pas du HTML</b>"), prefix + "&lt;b&gt;pas du HTML&lt;/b&gt;</span>");
    // The https link becomes an anchor, while the file link keeps its text and loses its
    // destination.
    EXPECT_EQ(html("[doc](https://ex.fr/a) [x](file:///etc/passwd)"),
              prefix + "<a href=\"https://ex.fr/a\">doc</a> x</span>");
    // An underscore between letters opens no emphasis, so identifiers come through whole.
    EXPECT_EQ(html("snake_case_name"), prefix + "snake_case_name</span>");
    // The byte 0xFF never occurs in UTF-8. Such a text yields no HTML at all rather than a damaged
    // one.
    EXPECT_FALSE(AssessmentTexts::explanationHTML("\xff"));
}

}  // namespace
}  // namespace quorrin
