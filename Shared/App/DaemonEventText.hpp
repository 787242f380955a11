#pragma once
// Journals written before events carried their facts hold French detail sentences, the
// daemon writes scan-failure reasons in French, and the app writes alert bodies in French
// from four fixed sentences. These rules recognise such texts by their fixed parts,
// translate the fixed parts and the names that may have a translation, and rebuild the
// sentence.
//
// For events, `details` is only the reader of that older stored form: the daemon now writes
// what happened as fields (ActivityFacts, and the record's app, target and origin), and the
// screens make the words from them (ActivityFactsText). Nothing new is written for this
// reader to take apart (the two fixed sentences of ProtectionInterruptionText are keys,
// translated whole). `translate` gives a key's text in the user's language (the key
// itself when there is none); `english` gives a key's English text. A text that no rule
// recognises comes back unchanged.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorrin {

using TextLookup = std::function<std::string(const std::string&)>;

struct DaemonEventText {
    // Every detail of an access refused by Protection mode begins with this text.
    static constexpr std::string_view blockedAccessPrefix = "Accès bloqué (mode Protection) : ";

    // An event's detail text in the user's language.
    static std::string details(const std::string& text, const TextLookup& translate);
    // The reason of a partial or unavailable scan source, in the user's language.
    static std::string scanReason(const std::string& reason, const TextLookup& translate);
};

struct AlertBodyText {
    static constexpr std::size_t count = 5;
    // The French body templates, in the order in which bodies are tried against them.
    static const std::array<std::string, count>& templates();

    // The body in its French form, for grouping alerts whatever language wrote them.
    static std::string canonical(const std::string& body, const TextLookup& english);
    // The body in the user's language.
    static std::string localized(const std::string& body, const TextLookup& english, const TextLookup& translate);

    // The templates taken apart once, in French and in the form `english` gives them, for
    // callers that handle bodies by the thousand: canonical() and localized() above take
    // them apart again at every call. Same answers as those two.
    class Forms {
    public:
        explicit Forms(const TextLookup& english);
        std::string canonical(const std::string& body) const;
        std::string localized(const std::string& body, const TextLookup& translate) const;

    private:
        struct Match {
            std::size_t index = 0;  // of the template
            bool french = false;    // the body is already in French
            std::vector<std::string> values;
        };
        std::optional<Match> match(std::string_view body) const;

        std::array<std::vector<std::string>, count> french_;
        std::array<std::vector<std::string>, count> english_;
    };

    // The fixed pieces of a template around its "%@" or "%N$@" placeholders.
    static std::vector<std::string> literals(std::string_view templateText);
    // The values that filled the template's placeholders in `text`, in text order, or
    // nothing when the text does not follow the template (no value may be empty).
    static std::optional<std::vector<std::string>> arguments(std::string_view text, std::string_view templateText);
    // The same, from the template's pieces as literals() gives them.
    static std::optional<std::vector<std::string>> arguments(std::string_view text,
                                                            const std::vector<std::string>& pieces);
};

}  // namespace quorrin
