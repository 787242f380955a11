#pragma once
// Stands in for a language model of an outside provider: waits a simulated latency, runs the
// heuristic engine and rewrites its result as a second opinion (a header naming the provider,
// an in-depth paragraph, a score moved by at most 5 points). Also builds the preview of what
// such a model would be sent. Nothing is sent anywhere.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/Assessment/AssessmentEngine.hpp"
#include "app/Models/SettingsModels.hpp"

namespace quorrin {

class RemoteLLMEngineStub final : public AssessmentEngine {
public:
    // `homeFolder` empty means $HOME.
    RemoteLLMEngineStub(RemoteLLMProvider provider, bool anonymizePaths, bool anonymizeDomains,
                        std::int64_t simulatedLatencyMs, Clock clock = Clock::live(), std::string homeFolder = {});

    AssessmentEngineKind kind() const override { return AssessmentEngineKind::remoteLLM; }
    // Waits on `task.scheduler`; a cancellation before the wait ends fails the run with
    // CancellationError before the heuristic engine runs.
    void assess(const AssessmentContext& context, const AssessmentTask& task,
                AssessmentCompletion completion) const override;
    // The heuristic result as this engine reports it.
    RiskAssessment reshape(const RiskAssessment& baseline, const AssessmentContext& context) const;

    // The JSON text a remote model would receive for the context: the event, the app and the
    // set-up by categories and counts only, every text value JSON-escaped.
    std::string payloadPreview(const AssessmentContext& context) const;

    // (|7 × score + 13| mod 11) − 5: a whole number from −5 to 5.
    static std::int64_t secondOpinionDelta(std::int64_t score);
    // The home folder (and "~") become "<USER>", well-known sensitive folders become
    // category tags, and a final file name becomes its extension tag.
    static std::string anonymizePath(std::string_view path, std::string_view homeFolder);
    // Free text (an event's details): the home folder and "~/" become "<USER>" and the
    // well-known sensitive folders their category tags; file names are kept.
    static std::string anonymizeText(std::string_view text, std::string_view homeFolder);
    // Domain names ending in a common top-level domain become "<DOMAIN>".
    static std::string anonymizeContent(std::string_view text);
    static std::string_view severityName(DSStatusKind severity);
    static std::string_view vendorCategory(std::string_view vendor);

    RemoteLLMProvider provider() const { return provider_; }
    bool anonymizePaths() const { return anonymizePaths_; }
    bool anonymizeDomains() const { return anonymizeDomains_; }
    std::int64_t simulatedLatencyMs() const { return simulatedLatencyMs_; }

private:
    std::string deepDiveParagraph(const AssessmentContext& context, std::int64_t baselineScore) const;

    RemoteLLMProvider provider_;
    bool anonymizePaths_;
    bool anonymizeDomains_;
    std::int64_t simulatedLatencyMs_;
    Clock clock_;
    std::string homeFolder_;
};

}  // namespace quorrin
