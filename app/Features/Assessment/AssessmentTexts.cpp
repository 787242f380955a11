/*
 * Words the risk assessment screens: enum values, scores and durations become localised text, and
 * the explanation's inline Markdown becomes HTML. The label functions are independent of each
 * other and keep no state. The explanation takes a longer path: explanationHTML first checks the
 * encoding, then InlineMarkdown walks the text recursively and escapes what it copies, and the
 * result is wrapped in one styled span.
 */
#include "app/Features/Assessment/AssessmentTexts.hpp"

#include <fmt/format.h>

#include <cctype>
#include <string_view>

#include "Shared/Core/TextServices.hpp"
#include "app/Features/EventDetail/DetailDateText.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {

std::string AssessmentTexts::verdictShortLabel(RiskVerdict verdict) {
    switch (verdict) {
        case RiskVerdict::legitimate: return Localized::string("Score faible");
        case RiskVerdict::unusual: return Localized::string("Score modéré");
        case RiskVerdict::suspicious: return Localized::string("Score élevé");
        case RiskVerdict::dangerous: return Localized::string("Score critique");
    }
    // Reached only by a value outside the four cases. Leaving out a default lets compilers warn
    // when a new verdict is not handled.
    return {};
}

std::string AssessmentTexts::formattedLatency(std::int64_t milliseconds) {
    // Up to 99 ms no figure is shown; 100 gives "100 ms", 999 gives "999 ms" and 1540 gives "1.5
    // s".
    if (milliseconds <= 99) return Localized::string("instantané");
    if (milliseconds < 1000) return fmt::format("{} ms", milliseconds);
    return fmt::format("{:.1f} s", static_cast<double>(milliseconds) / 1000.0);
}

std::string AssessmentTexts::weightLabel(std::int64_t weight) {
    if (weight == 0) return "—";
    // The plus sign is written by hand because fmt adds only the minus: 12 gives "+12 pts" and -5
    // gives "-5 pts".
    if (weight > 0) return fmt::format("+{} pts", weight);
    return fmt::format("{} pts", weight);
}

std::string AssessmentTexts::confidenceBadge(Confidence confidence) {
    // Lowercased because the word follows a colon inside a phrase, whereas metaRows shows it alone
    // and keeps its capital.
    return Localized::format("Confiance : %@", {TextServices::lowercased(Localized::known(rawValue(confidence)))});
}

std::string AssessmentTexts::confidenceTooltip() {
    return Localized::string("Niveau lié au nombre d'indices relevés, pas à une probabilité mesurée.");
}

std::string AssessmentTexts::evaluatedBy(const RiskAssessment& assessment) {
    return Localized::format("Évalué par %@ · %@", {Localized::known(rawValue(assessment.engine)),
                                                    formattedLatency(assessment.latencyMs)});
}

std::string AssessmentTexts::engineNotAvailable(AssessmentEngineKind engine) {
    return Localized::format("Le moteur %@ n'est pas encore disponible : seule l'évaluation heuristique est active.",
                             {Localized::known(rawValue(engine))});
}

std::string AssessmentTexts::engineSwitchedOff(AssessmentEngineKind engine) {
    return Localized::format("Le moteur %@ est désactivé dans Réglages → Évaluation des risques.",
                             {Localized::known(rawValue(engine))});
}

std::string AssessmentTexts::engineCardCaption(AssessmentEngineKind engine) {
    return isAvailable(engine) ? costDescription(engine) : Localized::string("Bientôt disponible");
}

std::string AssessmentTexts::recommendationsSubtitle(std::size_t count) {
    // The number is passed as text even though the placeholder in the key is %lld.
    return Localized::format("%lld actions recommandées", {std::to_string(count)});
}

std::string AssessmentTexts::unavailableActionNote() {
    return Localized::string("Pas encore disponible : Quorrin n'applique pas cette action.");
}

std::vector<AssessmentTexts::MetaRow> AssessmentTexts::metaRows(const RiskAssessment& assessment) {
    return {
        {"Moteur", Localized::known(rawValue(assessment.engine)), std::string(icon(assessment.engine))},
        {"Évalué à", DetailDateText::dateTime(assessment.evaluatedAt), "clock"},
        {"Latence", formattedLatency(assessment.latencyMs), "stopwatch"},
        {"Confiance", Localized::known(rawValue(assessment.confidence)), "gauge.medium"},
        {"Facteurs analysés", std::to_string(assessment.factors.size()), "list.bullet.indent"},
    };
}

std::optional<std::string> AssessmentTexts::payloadButtonLabel(AssessmentEngineKind engine, bool remoteLLMEnabled) {
    // The engine is tested first: an assessment made by the remote engine has a payload that was
    // sent, whatever the setting says now. For another engine the wording turns conditional when
    // the setting is on, and with it off there is no button.
    if (engine == AssessmentEngineKind::remoteLLM) return Localized::string("Voir le payload envoyé au LLM distant");
    if (remoteLLMEnabled) return Localized::string("Voir le payload qui serait envoyé en LLM distant");
    return std::nullopt;
}

std::string AssessmentTexts::inFlightCaption(AssessmentEngineKind engine) {
    return Localized::format("Le moteur %@ analyse l'événement…", {Localized::known(rawValue(engine))});
}

std::string AssessmentTexts::payloadSubtitle(RemoteLLMProvider provider) {
    return Localized::format("Données après anonymisation, telles qu'elles seraient envoyées à %@.",
                             {Localized::known(rawValue(provider))});
}

// ---- Inline Markdown

namespace {

// Converts inline marks only: backslash escapes, code, bold, italics, links and line breaks. It
// holds a view, so the text must outlive the object. Positions are absolute indexes into that
// text, which lets nested parts be rendered as subranges without copying.
class InlineMarkdown {
public:
    explicit InlineMarkdown(std::string_view text) : text_(text) {}

    // Renders the range from begin up to but not including end. Each helper appends to out and
    // returns the index to resume from, which lies beyond i even when no mark was recognised; that
    // is what makes the loop finish.
    std::string render(std::size_t begin, std::size_t end) const {
        std::string out;
        std::size_t i = begin;
        while (i < end) {
            const char c = text_[i];
            // Only punctuation can be escaped, so a backslash before a letter or at the end of the
            // range is kept as text. The cast matters because ispunct is undefined for negative
            // char values.
            if (c == '\\' && i + 1 < end && std::ispunct(static_cast<unsigned char>(text_[i + 1]))) {
                appendEscaped(out, text_.substr(i + 1, 1));
                i += 2;
            } else if (c == '`') {
                i = codeSpan(out, i, end);
            } else if ((c == '*' || c == '_') && i + 1 < end && text_[i + 1] == c) {
                i = emphasis(out, i, end, std::string_view(text_.data() + i, 2), "b");
            } else if (c == '*' || c == '_') {
                i = emphasis(out, i, end, std::string_view(text_.data() + i, 1), "i");
            } else if (c == '[') {
                i = link(out, i, end);
            } else if (c == '\n') {
                out += "<br>";
                ++i;
            } else {
                // Copying byte by byte keeps multi-byte UTF-8 characters whole, since their bytes
                // are appended in order and none equals an ASCII mark.
                appendEscaped(out, text_.substr(i, 1));
                ++i;
            }
        }
        return out;
    }

private:
    static void appendEscaped(std::string& out, std::string_view text) {
        for (char ch : text) {
            switch (ch) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                default: out.push_back(ch);
            }
        }
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    static bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

    // A code span closes only at a run of backticks as long as the opening one. In ``a`b`` the
    // opening run is 2, the lone backtick has length 1 and is passed over, and the final run of 2
    // closes the span around a`b.
    std::size_t codeSpan(std::string& out, std::size_t i, std::size_t end) const {
        std::size_t run = 0;
        while (i + run < end && text_[i + run] == '`') ++run;
        for (std::size_t j = i + run; j < end;) {
            if (text_[j] != '`') {
                ++j;
                continue;
            }
            std::size_t closing = 0;
            while (j + closing < end && text_[j + closing] == '`') ++closing;
            if (closing == run) {
                out += "<code>";
                appendEscaped(out, text_.substr(i + run, j - i - run));
                out += "</code>";
                return j + closing;
            }
            j += closing;
        }
        // Without a matching close the whole run becomes plain text, and scanning resumes after it
        // rather than retrying with a shorter run.
        appendEscaped(out, text_.substr(i, run));
        return i + run;
    }

    // Handles both bold and italics; the marker's length decides which closing to look for. If
    // none fits, the marker itself is written out and the text behind it is scanned again for
    // other marks.
    std::size_t emphasis(std::string& out, std::size_t i, std::size_t end, std::string_view marker,
                         const char* tag) const {
        const std::size_t open = i + marker.size();
        const bool underscore = marker.front() == '_';
        // A marker followed by a space does not open, so "2 * 3" stays as typed. An underscore
        // after a letter or digit does not open either, which leaves snake_case names intact.
        const bool opens = open < end && !isSpace(text_[open]) && !(underscore && i > 0 && isWordChar(text_[i - 1]));
        if (opens) {
            // Starting one past the opening requires at least one character of content, so four
            // asterisks in a row stay literal.
            for (std::size_t j = open + 1; j + marker.size() <= end; ++j) {
                if (text_.compare(j, marker.size(), marker) != 0) continue;
                // A single marker must not be the first half of a double one.
                if (marker.size() == 1 && j + 1 < end && text_[j + 1] == marker.front()) {
                    // Together with the loop's own increment this steps over both characters: in
                    // *a**b* the pair in the middle is skipped and the last asterisk closes.
                    ++j;
                    continue;
                }
                if (isSpace(text_[j - 1])) continue;
                if (underscore && j + marker.size() < end && isWordChar(text_[j + marker.size()])) continue;
                out += fmt::format("<{}>", tag);
                // The content goes back through render, so italics inside bold and links inside
                // either are converted too.
                out += render(open, j);
                out += fmt::format("</{}>", tag);
                return j + marker.size();
            }
        }
        appendEscaped(out, marker);
        return open;
    }

    // The label may not contain a line break, and the address ends at the first closing
    // parenthesis. The searches run over the whole text, hence the comparisons with end, which
    // keep a nested range from taking its closing marks from outside.
    std::size_t link(std::string& out, std::size_t i, std::size_t end) const {
        const std::size_t close = text_.find("](", i + 1);
        if (close != std::string_view::npos && close < end && text_.substr(i + 1, close - i - 1).find('\n') == std::string_view::npos) {
            const std::size_t urlEnd = text_.find(')', close + 2);
            if (urlEnd != std::string_view::npos && urlEnd < end) {
                const std::string_view url = text_.substr(close + 2, urlEnd - close - 2);
                const std::string label = render(i + 1, close);
                if (allowedAddress(url)) {
                    out += "<a href=\"";
                    appendEscaped(out, url);
                    out += "\">" + label + "</a>";
                } else {
                    // A refused address loses only the link; the rendered label stays readable.
                    out += label;
                }
                return urlEnd + 1;
            }
        }
        // Not a link after all: just the bracket is written, and what follows is read as ordinary
        // text.
        out += "[";
        return i + 1;
    }

    // Accepts only three schemes, so relative addresses and others such as file: are refused. The
    // comparison ignores case, while link writes the address in its original spelling.
    static bool allowedAddress(std::string_view url) {
        if (url.find_first_of(" \t\n") != std::string_view::npos) return false;
        const std::string lower = TextServices::lowercased(url);
        return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
    }

    std::string_view text_;
};

// Decoding replaces malformed bytes with a substitute character, so encoding the result again no
// longer gives the same bytes.
bool validUTF8(const std::string& text) {
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return decoded.toUtf8() == QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<QString> AssessmentTexts::explanationHTML(const std::string& markdown) {
    // Malformed text gives no HTML at all, and the caller has to handle the empty optional.
    if (!validUTF8(markdown)) return std::nullopt;
    const std::string body = InlineMarkdown(markdown).render(0, markdown.size());
    // HTML would otherwise collapse runs of spaces; line breaks have already become break
    // elements. With a single arg call, a %1 inside the explanation is left as it is.
    return QStringLiteral("<span style=\"white-space: pre-wrap\">%1</span>").arg(QString::fromUtf8(body.c_str()));
}

}  // namespace quorrin
