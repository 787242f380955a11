/*
 * Turns event details, scan reasons and alert bodies into another language by cutting out the
 * variable values, looking up the sentence's key and filling the values back in. details() tries
 * its rules from top to bottom and returns at the first that fits, while scanReason() handles each
 * piece of a list on its own. Alert bodies take another path: literals() cuts a template into
 * fixed pieces, arguments() uses them to pull the values out of a body, and Forms keeps the pieces
 * of both languages so that match() can tell which template wrote it. The template list and its
 * French pieces are built once, on first use.
 */
#include "Shared/App/DaemonEventText.hpp"

#include <charconv>
#include <cstdint>

#include "Shared/App/TextTemplate.hpp"
#include "Shared/Core/ProtectionInterruptionText.hpp"

namespace quorrin {

namespace {

// The spaces belong to these separators: they are matched byte for byte, and what is left on
// either side is used as a value without trimming.
constexpr std::string_view blockedArrow = " \u2192 ";
constexpr std::string_view zoneSeparator = " dans ";
constexpr std::string_view burstMarker = " autres changements regroupés dans ";
constexpr std::string_view pieceSeparator = " / ";
constexpr std::string_view reasonSeparator = " ; ";

// `prefix` is compared with the stored text and `key` is looked up for the translation, so the two
// must keep the same wording up to the "%@".
struct Template {
    std::string_view prefix;
    std::string_view key;
};
constexpr std::array<Template, 2> appTemplates{{
    {"Lancement de ", "Lancement de %@"},
    {"Arrêt de ", "Arrêt de %@"},
}};

// These words are both what the stored text is compared with and the keys given to `translate`, so
// changing one breaks the recognition of sentences already stored.
constexpr std::array<std::string_view, 4> fileActions{"Création", "Modification", "Suppression", "Renommage"};

// Like Template, but the value sits between two fixed parts, and both must match.
struct ReasonTemplate {
    std::string_view prefix;
    std::string_view suffix;
    std::string_view key;
};
// (The browsers whose extensions were not read travel as a field of the scan's state, not
// in its reason.)
constexpr std::array<ReasonTemplate, 1> reasonTemplates{{
    {"Configuration MCP de ", " illisible", "Configuration MCP de %@ illisible"},
}};

// The values are inserted after the lookup and are not scanned again, so a "%" in a path or an app
// name comes through as it is. A translation may reorder the values with "%1$@" and "%2$@".
std::string format(const TextLookup& translate, std::string_view key, const std::vector<std::string>& values) {
    return TextTemplate::fill(translate(std::string(key)), values);
}

// What lies between `prefix` and `suffix` when the text starts and ends with them and
// something lies between (so they do not overlap).
std::optional<std::string> between(std::string_view text, std::string_view prefix, std::string_view suffix) {
    // Equality is refused too, because it would leave an empty value. Once this passes, the
    // subtraction below cannot wrap around.
    if (text.size() <= prefix.size() + suffix.size()) return std::nullopt;
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) return std::nullopt;
    return std::string(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
}

// A whole decimal integer: an optional sign and digits, nothing else.
std::optional<std::int64_t> wholeNumber(std::string_view text) {
    // std::from_chars accepts a "-" but not a "+", so the plus is removed by hand. The flag then
    // rejects "+-5", which would otherwise be read as -5.
    bool plus = false;
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        plus = true;
    }
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects a number too large for 64 bits as well as trailing characters: "12 x" stops before
    // the space, so `end` is not the end of the text.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Returns one piece more than there are separators, so a text without any comes back as a single
// piece. The separator must not be empty, or the search would never advance.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos; start = at + separator.size())
        pieces.emplace_back(text.substr(start, at - start));
    pieces.emplace_back(text.substr(start));
    return pieces;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += separator;
        out += pieces[i];
    }
    return out;
}

constexpr std::string_view renamedFromPrefix = "Renommage de ";

// The bare word "Renommage" is found in the list. The longer form needs at least one character
// after "Renommage de ", so that fileAction() has a name to insert.
bool isFileAction(std::string_view word) {
    for (auto action : fileActions)
        if (action == word) return true;
    // A rename that names the old name.
    return word.size() > renamedFromPrefix.size() && word.starts_with(renamedFromPrefix);
}

// Expects a word that isFileAction() accepted. The old file name is data and goes in untranslated;
// only the words around it are looked up.
std::string fileAction(const std::string& word, const TextLookup& translate) {
    if (word.starts_with(renamedFromPrefix))
        return format(translate, "Renommage de %@", {word.substr(renamedFromPrefix.size())});
    return translate(word);
}

// The lookup returns the key itself when it has no translation, so a result equal to the piece
// means that the whole sentence is unknown and the patterns with a value are tried next. A piece
// that fits none of them is returned unchanged.
std::string reasonPiece(const std::string& piece, const TextLookup& translate) {
    if (std::string translated = translate(piece); translated != piece) return translated;
    for (const auto& row : reasonTemplates)
        if (auto middle = between(piece, row.prefix, row.suffix)) return format(translate, row.key, {*middle});
    constexpr std::string_view claudePrefix = "Extensions Claude illisibles : ";
    if (piece.starts_with(claudePrefix))
        if (auto count = wholeNumber(std::string_view(piece).substr(claudePrefix.size())))
            return format(translate, "Extensions Claude illisibles : %lld", {std::to_string(*count)});
    return piece;
}

}  // namespace

// A rule that recognises its opening but not the rest does not end the search: the text goes on to
// the rules below, and comes back unchanged if none of them fits.
std::string DaemonEventText::details(const std::string& text, const TextLookup& translate) {
    const std::string_view view = text;
    // A refused access: the tool, an arrow, the path.
    if (view.starts_with(blockedAccessPrefix)) {
        const std::string_view rest = view.substr(blockedAccessPrefix.size());
        // The first arrow ends the tool's name, so any later arrow stays part of the path. The
        // tool's name is looked up, the path is not.
        if (auto arrow = rest.find(blockedArrow); arrow != std::string_view::npos) {
            const std::string tool(rest.substr(0, arrow));
            const std::string path(rest.substr(arrow + blockedArrow.size()));
            return format(translate, "Accès bloqué (mode Protection) : %1$@ \u2192 %2$@", {translate(tool), path});
        }
    }
    // A folder that the system reported without a precise file (older journals say macOS).
    for (const char* key : {"Dossier %@ signalé par le système, sans fichier précis",
                            "Dossier %@ signalé par macOS, sans fichier précis"}) {
        // Cutting "Dossier %@" off the key leaves the sentence's fixed ending, so the same string
        // serves for matching and for the lookup and the two cannot drift apart.
        const std::string_view suffix = std::string_view(key).substr(std::string_view("Dossier %@").size());
        if (auto folder = between(view, "Dossier ", suffix)) return format(translate, key, {translate(*folder)});
    }
    // Launch or stop of an app: the name is data.
    for (const auto& row : appTemplates)
        if (view.starts_with(row.prefix)) return format(translate, row.key, {std::string(view.substr(row.prefix.size()))});
    // Changes grouped into one line.
    if (auto marker = view.find(burstMarker); marker != std::string_view::npos) {
        // "12 autres changements regroupés dans Bureau" gives 12 and "Bureau". When the part
        // before the marker is not a whole number, the text is left to the next rules.
        if (auto count = wholeNumber(view.substr(0, marker))) {
            const std::string zone(view.substr(marker + burstMarker.size()));
            return format(translate, "%1$lld autres changements regroupés dans %2$@",
                          {std::to_string(*count), translate(zone)});
        }
    }
    // File actions in a zone: "Création / Modification dans <zone>".
    if (auto separator = view.find(zoneSeparator); separator != std::string_view::npos) {
        auto pieces = split(view.substr(0, separator), pieceSeparator);
        // Every piece must be a known action before the first one is translated. Otherwise an
        // ordinary sentence containing " dans " would be taken apart and rebuilt as a file event.
        bool allActions = true;
        for (const auto& piece : pieces) allActions = allActions && isFileAction(piece);
        if (allActions) {
            for (auto& piece : pieces) piece = fileAction(piece, translate);
            const std::string zone(view.substr(separator + zoneSeparator.size()));
            return format(translate, "%1$@ dans %2$@", {join(pieces, pieceSeparator), translate(zone)});
        }
    }
    // Events lost before they were read: "<count> événements perdus".
    if (view.ends_with(ProtectionInterruptionText::lostSuffix))
        if (auto count = wholeNumber(view.substr(0, view.size() - ProtectionInterruptionText::lostSuffix.size())))
            return format(translate, std::string(ProtectionInterruptionText::lostKey), {std::to_string(*count)});
    // Fixed sentences, translated whole.
    for (std::string_view whole : ProtectionInterruptionText::all)
        if (view == whole) return translate(text);
    return text;
}

// Each reason in the list is translated separately, so one that is not recognised stays in French
// without holding back its neighbours.
std::string DaemonEventText::scanReason(const std::string& reason, const TextLookup& translate) {
    auto pieces = split(reason, reasonSeparator);
    for (auto& piece : pieces) piece = reasonPiece(piece, translate);
    return join(pieces, reasonSeparator);
}

// The position of a template is its identity: Forms uses the same index for the French pieces, the
// English pieces and this list. The strings are also the lookup keys for translations. A template
// added here needs `count` raised with it.
const std::array<std::string, AlertBodyText::count>& AlertBodyText::templates() {
    static const std::array<std::string, count> list{
        "Activité observée dans %@ (liste des serveurs SSH connus, modifiée à chaque première connexion à un hôte).",
        "Activité observée dans %@. Si vous n'êtes pas à l'origine de cette action, identifiez l'app responsable "
        "avant qu'elle ne récupère des données critiques.",
        "Un changement a été observé sur %@. Vérifiez-le si vous n'êtes pas à l'origine de cette action.",
        "%@ a demandé l'accès à %@. Le mode Protection a refusé cette demande.",
        "%@ a changé %@. Le mode Protection a refusé ce changement mais n'a pas pu le défaire : il reste fait.",
    };
    return list;
}

// Gives one piece more than there are placeholders, and pieces may be empty: "%@ a changé %@."
// yields "", " a changé " and ".". arguments() relies on this to tell where values stand, even at
// the very start or end.
std::vector<std::string> AlertBodyText::literals(std::string_view templateText) {
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < templateText.size(); ++i) {
        if (templateText[i] == '%') {
            std::size_t j = i + 1;
            while (j < templateText.size() && templateText[j] >= '0' && templateText[j] <= '9') ++j;
            if (j > i + 1) {
                if (j < templateText.size() && templateText[j] == '$') ++j;
                else j = templateText.size();  // digits without "$" start no placeholder
            }
            // A "%" that does not lead to "@" is ordinary text and is kept in the current piece.
            if (j < templateText.size() && templateText[j] == '@') {
                pieces.emplace_back();
                i = j;
                continue;
            }
        }
        pieces.back() += templateText[i];
    }
    return pieces;
}

std::optional<std::vector<std::string>> AlertBodyText::arguments(std::string_view text, std::string_view templateText) {
    return arguments(text, literals(templateText));
}

// The first and last pieces are pinned to the ends of the text, and the inner ones are then
// searched from left to right. With the pieces "", " a changé " and ".", the text "vim a changé
// /etc/hosts." leaves "vim a changé /etc/hosts", which is cut into "vim" and "/etc/hosts".
std::optional<std::vector<std::string>> AlertBodyText::arguments(std::string_view text,
                                                                const std::vector<std::string>& pieces) {
    // A single piece means a template without placeholders, which has no value to give.
    if (pieces.size() < 2) return std::nullopt;
    const std::string& first = pieces.front();
    const std::string& last = pieces.back();
    if (text.size() <= first.size() + last.size() || !text.starts_with(first) || !text.ends_with(last))
        return std::nullopt;
    std::string_view remainder = text.substr(first.size(), text.size() - first.size() - last.size());
    std::vector<std::string> values;
    // Each inner piece closes the value before it at its first occurrence; whatever remains after
    // the last one is the final value.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const auto at = remainder.find(pieces[i]);
        if (at == std::string_view::npos) return std::nullopt;
        values.emplace_back(remainder.substr(0, at));
        remainder.remove_prefix(at + pieces[i].size());
    }
    values.emplace_back(remainder);
    for (const auto& value : values)
        if (value.empty()) return std::nullopt;
    return values;
}

// The French pieces do not depend on the lookup, so they are cut once and copied into each object.
// The English ones are cut again here because they come from the `english` passed in.
AlertBodyText::Forms::Forms(const TextLookup& english) {
    static const auto frenchPieces = [] {
        std::array<std::vector<std::string>, count> pieces;
        for (std::size_t i = 0; i < pieces.size(); ++i) pieces[i] = literals(templates()[i]);
        return pieces;
    }();
    french_ = frenchPieces;
    for (std::size_t i = 0; i < english_.size(); ++i) english_[i] = literals(english(templates()[i]));
}

// Each template in turn, its French form before its English one.
std::optional<AlertBodyText::Forms::Match> AlertBodyText::Forms::match(std::string_view body) const {
    for (std::size_t i = 0; i < french_.size(); ++i) {
        // French goes first so that a template with no English text, whose lookup returns the
        // French key, is still reported as French.
        if (auto values = arguments(body, french_[i])) return Match{i, true, std::move(*values)};
        if (auto values = arguments(body, english_[i])) return Match{i, false, std::move(*values)};
    }
    return std::nullopt;
}

// Only a body recognised in English is rebuilt. One already in French, or following no template,
// is returned as it is, so both languages of the same alert end up as the same text.
std::string AlertBodyText::Forms::canonical(const std::string& body) const {
    auto found = match(body);
    if (!found || found->french) return body;
    return TextTemplate::fill(templates()[found->index], found->values);
}

std::string AlertBodyText::Forms::localized(const std::string& body, const TextLookup& translate) const {
    auto found = match(body);
    if (!found) return body;
    // The key is always the French template, whichever language matched, and a French body is
    // rebuilt too since the user's language may differ.
    return TextTemplate::fill(translate(templates()[found->index]), found->values);
}

std::string AlertBodyText::canonical(const std::string& body, const TextLookup& english) {
    return Forms(english).canonical(body);
}

std::string AlertBodyText::localized(const std::string& body, const TextLookup& english, const TextLookup& translate) {
    return Forms(english).localized(body, translate);
}

}  // namespace quorrin
