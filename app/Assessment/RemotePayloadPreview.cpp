// The preview of what a remote model would be sent (RemoteLLMEngineStub::payloadPreview).
#include <memory>

#include <nlohmann/json.hpp>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "Shared/Core/TextServices.hpp"
#include "app/Assessment/RemoteLLMEngineStub.hpp"
#include "app/Models/LocalCalendar.hpp"

namespace quorrin {

namespace {

// A JSON string literal: quotes, backslashes and control characters escaped, so no value
// can end its string early or add members to the document.
std::string jsonString(std::string_view value) {
    // The arguments ask for compact output with non-ASCII characters left as UTF-8. The replace
    // handler puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
    return nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty search text is found at every position, so the loop below would never end.
    if (from.empty()) return;
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // The search resumes after the inserted text, so a replacement that contains the search
        // text cannot be replaced again.
        pos += to.size();
    }
}

// Every occurrence of the home folder that ends at a "/" or at the end of the text.
std::string replaceHomeFolder(std::string_view path, std::string_view home) {
    while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
    // With no usable home folder the path is returned as it is. A home of "/" would otherwise
    // match at the separators of any path.
    if (home.empty() || home == "/") return std::string(path);
    std::string out;
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t hit = path.find(home, pos);
        if (hit == std::string_view::npos) break;
        const std::size_t end = hit + home.size();
        // With home "/Users/me", "/Users/me/a.txt" becomes "~/a.txt", but "/Users/melon/a.txt" is
        // copied unchanged because the match ends inside a folder name.
        if (end == path.size() || path[end] == '/') {
            out.append(path.substr(pos, hit - pos));
            out += '~';
        } else {
            out.append(path.substr(pos, end - pos));
        }
        pos = end;
    }
    out.append(path.substr(std::min(pos, path.size())));
    return out;
}

// Leading, trailing and doubled separators yield no piece: "/a//b/" split at "/" gives "a" and
// "b", and an empty text gives an empty list.
std::vector<std::string> nonEmptyPieces(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t next = text.find(separator, start);
        const std::size_t end = next == std::string_view::npos ? text.size() : next;
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        if (next == std::string_view::npos) break;
        start = next + 1;
    }
    return pieces;
}

// The slashes on both sides make an entry match a whole folder name, so "/Fiscality/" is left
// alone. The replacements keep both slashes, so the path can still be split afterwards.
constexpr std::pair<std::string_view, std::string_view> categoryFolders[] = {
    {"/Fiscal/", "/<CAT:financial>/"},    {"/Banque/", "/<CAT:financial>/"},
    {"/Médical/", "/<CAT:medical>/"},     {"/Medical/", "/<CAT:medical>/"},
    {"/.ssh/", "/<CAT:credentials>/"},    {"/.aws/", "/<CAT:credentials>/"},
    {"/Keychains/", "/<CAT:credentials>/"}, {"/Orvane/", "/<CAT:work>/"},
        {"/Famille/", "/<CAT:personal>/"},    {"/Developer/", "/<CAT:codebase>/"},
};

// The home folder (at folder boundaries) and "~" as "<USER>", then the category folders.
std::string anonymizeFolders(std::string_view path, std::string_view homeFolder, bool everyTilde) {
    // The home folder first becomes "~", so full and already shortened paths go through the same
    // replacement on the next line. Reversing the two steps would leave a "~" in place of the home
    // folder.
    std::string s = replaceHomeFolder(path, homeFolder);
    // Free text may use a tilde for other things, such as "~5 files", so there only "~/" counts;
    // in a path every tilde is replaced.
    replaceAll(s, everyTilde ? "~" : "~/", everyTilde ? "<USER>" : "<USER>/");
    for (const auto& [from, to] : categoryFolders) replaceAll(s, from, to);
    return s;
}

// Whether `target` is the zone's folder or lies below it, after "~" expansion; letter
// case does not count.
bool inZone(std::string_view target, std::string_view zone, std::string_view home) {
    auto expanded = [home](std::string_view path) {
        std::string p(path);
        // Dropping the "~" keeps the slash after it: "~/docs" with home "/Users/me" gives
        // "/Users/me/docs". A form such as "~other" names another user's folder and is not
        // expanded.
        if (!home.empty() && (p == "~" || p.starts_with("~/"))) p = std::string(home) + p.substr(1);
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return TextServices::lowercased(p);
    };
    const std::string t = expanded(target), z = expanded(zone);
    // An empty zone path would otherwise turn into the prefix "/" and match every absolute path.
    if (z.empty()) return false;
    // The added slash keeps "/a/bc" out of the zone "/a/b". The root zone is used as it is, since
    // "//" would not match ordinary paths.
    return t == z || t.starts_with(z == "/" ? z : z + "/");
}

}  // namespace

std::string RemoteLLMEngineStub::anonymizeText(std::string_view text, std::string_view homeFolder) {
    return anonymizeFolders(text, homeFolder, false);
}

// Folders are replaced first and the file name after. With home "/Users/me",
// "/Users/me/.ssh/id.pub" becomes "<USER>/<CAT:credentials>/id.pub" and then
// "<USER>/<CAT:credentials>/<FILE:pub>".
std::string RemoteLLMEngineStub::anonymizePath(std::string_view path, std::string_view homeFolder) {
    std::string s = anonymizeFolders(path, homeFolder, true);

    const auto dotted = nonEmptyPieces(s, '.');
    if (dotted.empty()) return s;
    const std::string& ext = dotted.back();
    if (TextServices::characterCount(ext) > 5 || s.find('/') == std::string::npos) return s;
    const auto parts = nonEmptyPieces(s, '/');
    // The last component itself must hold a dot. In "/a.b/c" the text after the last dot is "b/c",
    // which is no extension, so the path is returned with its folders replaced only.
    if (parts.empty() || parts.back().find('.') == std::string::npos) return s;

    std::string out;
    // Joins all components but the last, whose place the file tag takes.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    out += "/<FILE:";
    out += ext;
    out += '>';
    // Splitting dropped the leading slash, so it is put back: "/tmp/notes.txt" gives
    // "tmp/<FILE:txt>" and then "/tmp/<FILE:txt>". A path that starts with a tag gets none.
    if (!out.starts_with('/') && !out.starts_with('<')) out.insert(out.begin(), '/');
    return out;
}

std::string RemoteLLMEngineStub::anonymizeContent(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The pattern text is built once, while each call makes its own matcher, because a matcher
    // holds the state of one search. The repeated label group takes in subdomains, so a name with
    // several labels becomes one tag.
    static const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8("([a-zA-Z0-9-]+\\.)+(com|org|net|fr|io|ai|app|dev)");
    std::unique_ptr<icu::RegexMatcher> matcher(new icu::RegexMatcher(pattern, 0, status));
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString input =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher refers to the input without copying it, so the input must stay alive and
    // unchanged until the replacement is done.
    matcher->reset(input);
    const icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString::fromUTF8("<DOMAIN>"), status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out;
    replaced.toUTF8String(out);
    return out;
}

std::string_view RemoteLLMEngineStub::severityName(DSStatusKind severity) {
    switch (severity) {
        case DSStatusKind::critical: return "critical";
        case DSStatusKind::warning: return "warning";
        case DSStatusKind::success: return "ok";
        case DSStatusKind::info: return "info";
        case DSStatusKind::neutral: return "neutral";
    }
    // Reached only by a value outside the cases above.
    return "neutral";
}

// Reduces the vendor's name to a broad group, so that the payload carries the group instead of the
// name. Lower-casing makes the search ignore case, and a name that matches nothing, or an empty
// one, gives "other".
std::string_view RemoteLLMEngineStub::vendorCategory(std::string_view vendor) {
    using TextServices::contains;
    const std::string v = TextServices::lowercased(vendor);
    if (contains(v, "openai") || contains(v, "anthropic")) return "frontier_lab_us";
    if (contains(v, "microsoft") || contains(v, "google")) return "big_tech_us";
    return "other";
}

std::string RemoteLLMEngineStub::payloadPreview(const AssessmentContext& context) const {
    const ActivityEvent& event = context.event;
    const std::string target = anonymizePaths_ ? anonymizePath(event.target, homeFolder_) : event.target;
    std::string details = event.details.value_or("");
    if (anonymizePaths_) details = anonymizeText(details, homeFolder_);
    if (anonymizeDomains_) details = anonymizeContent(details);
    const auto hour = LocalCalendar::hour(event.timestamp);

    // Stays the bare JSON literal null unless a zone matches; a category goes through jsonString
    // and is therefore quoted.
    std::string zoneCategory = "null";
    for (const auto& zone : context.sensitiveZones) {
        // The comparison uses the event's original target, since the placeholders in the
        // anonymized one would no longer match a zone's path. The first match in list order
        // decides.
        if (inZone(event.target, zone.path, homeFolder_)) {
            zoneCategory = jsonString(rawValue(zone.category));
            break;
        }
    }
    const auto enabledRules =
        std::count_if(context.allRules.begin(), context.allRules.end(), [](const Rule& r) { return r.enabled; });

    // The document is assembled by hand, commas included. Every member but the last of its object
    // ends with a comma, so a member added at the end of an object must move that comma too.
    std::vector<std::string> lines;
    lines.push_back("{");
    lines.push_back("  \"event\": {");
    lines.push_back("    \"kind\": " + jsonString(rawValue(event.kind)) + ",");
    lines.push_back("    \"target\": " + jsonString(target) + ",");
    lines.push_back("    \"details\": " + jsonString(details) + ",");
    lines.push_back("    \"severity\": " + jsonString(severityName(event.severity)) + ",");
    // The hour is written as a number, or as null when the calendar gives none.
    lines.push_back("    \"hour_of_day\": " + (hour ? std::to_string(*hour) : std::string("null")));
    lines.push_back("  },");
    // Without an app the whole object is left out. The document stays valid because its closing
    // line brings its own comma and further members follow in either case.
    if (context.app) {
        const AIApp& app = *context.app;
        // Only granted permissions count: five entries with two granted are reported as 2.
        const auto granted = std::count_if(app.permissions.begin(), app.permissions.end(),
                                           [](const TCCPermission& p) { return p.granted; });
        lines.push_back("  \"app\": {");
        lines.push_back("    \"kind\": " + jsonString(rawValue(app.kind)) + ",");
        lines.push_back("    \"risk_level\": " + jsonString(rawValue(app.riskLevel)) + ",");
        lines.push_back("    \"vendor_category\": " + jsonString(vendorCategory(app.vendor)) + ",");
        lines.push_back("    \"permissions\": " + std::to_string(granted));
        lines.push_back("  },");
    }
    lines.push_back("  \"sensitive_zone_matched\": " + zoneCategory + ",");
    lines.push_back("  \"rules_count\": " + std::to_string(enabledRules) + ",");
    lines.push_back("  \"anonymization\": {");
    lines.push_back(std::string("    \"paths\": ") + (anonymizePaths_ ? "true" : "false") + ",");
    lines.push_back(std::string("    \"domains\": ") + (anonymizeDomains_ ? "true" : "false"));
    lines.push_back("  }");
    lines.push_back("}");

    std::string out;
    // Line breaks go between lines only, so the text does not end with one.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace quorrin
