#pragma once
// The texts of the assessment panel's cards, without their widgets: latency, weights,
// verdict and confidence badges, the engine messages, the technical-details rows, the
// payload button and the explanation's inline Markdown.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/RiskAssessment.hpp"
#include "app/Models/SettingsModels.hpp"

namespace quorrin {

struct AssessmentTexts {
    AssessmentTexts() = delete;

    // "Score faible", "Score modéré", "Score élevé", "Score critique".
    static std::string verdictShortLabel(RiskVerdict verdict);
    // Up to 99 ms "instantané", then "250 ms", then "1.2 s".
    static std::string formattedLatency(std::int64_t milliseconds);
    // "—" for 0, "+35 pts", "-4 pts".
    static std::string weightLabel(std::int64_t weight);
    // "Confiance : faible" (the level lower-cased after its look-up).
    static std::string confidenceBadge(Confidence confidence);
    static std::string confidenceTooltip();
    // "Évalué par Heuristique · instantané".
    static std::string evaluatedBy(const RiskAssessment& assessment);

    // The message of a tap on an engine that cannot run: not yet available (language
    // models) or switched off (the heuristic engine).
    static std::string engineNotAvailable(AssessmentEngineKind engine);
    static std::string engineSwitchedOff(AssessmentEngineKind engine);
    // The second line of an engine card.
    static std::string engineCardCaption(AssessmentEngineKind engine);

    // "%lld actions recommandées" for the count.
    static std::string recommendationsSubtitle(std::size_t count);
    static std::string unavailableActionNote();

    struct MetaRow {
        std::string label;  // localisation key
        std::string value;  // shown as given
        std::string icon;
        bool operator==(const MetaRow&) const = default;
    };
    static std::vector<MetaRow> metaRows(const RiskAssessment& assessment);
    // The payload button's label, or nothing when the card shows none.
    static std::optional<std::string> payloadButtonLabel(AssessmentEngineKind engine, bool remoteLLMEnabled);

    // "Le moteur <name> analyse l'événement…"
    static std::string inFlightCaption(AssessmentEngineKind engine);
    // "Données après anonymisation, telles qu'elles seraient envoyées à <provider>."
    static std::string payloadSubtitle(RemoteLLMProvider provider);

    // Inline Markdown as rich text: bold, italic, code spans and links (http, https and
    // mailto addresses only) are rendered; every other character, block syntax and line
    // breaks included, stays as typed. Nothing when the text cannot be parsed.
    static std::optional<QString> explanationHTML(const std::string& markdown);
};

}  // namespace quorrin
