/*
 * Merges the outcomes of scan sources and converts them to and from a property list. A source is
 * complete, partial or unavailable; combine folds several states into one, encode writes a map of
 * them and decode reads it back. Complete sources are left out of the encoded form, so absence
 * stands for complete. The same raw words serve both directions, and decode skips sources and
 * states it does not know.
 */
#include "Shared/Scan/ScanState.hpp"

namespace quorrin {

// These words are the keys encode writes and decode looks up, so changing one makes entries
// written with the old word unreadable. With no default case, compilers can warn about an
// unhandled source.
const char* rawValue(ScanSource source) {
    switch (source) {
        case ScanSource::tcc: return "tcc";
        case ScanSource::browserExtensions: return "browserExtensions";
        case ScanSource::mcp: return "mcp";
        case ScanSource::apps: return "apps";
    }
    return "";
}

std::optional<ScanSource> scanSourceFrom(std::string_view raw) {
    // Searches allScanSources, so a source missing from that list could be encoded but not
    // decoded.
    for (ScanSource s : allScanSources()) {
        if (raw == rawValue(s)) return s;
    }
    return std::nullopt;
}

const std::vector<ScanSource>& allScanSources() {
    // Built once on first use; the returned reference stays valid for the rest of the process.
    static const std::vector<ScanSource> all{ScanSource::tcc, ScanSource::browserExtensions, ScanSource::mcp,
                                             ScanSource::apps};
    return all;
}

namespace {
struct LimitEntry {
    ScanLimit limit;
    const char* raw;
    std::string_view reason;
};
// Each limit's raw value and its wording. The wordings are also what daemons older than the
// "limit" field sent alone: never reword one without keeping the old text readable.
constexpr LimitEntry limitTable[] = {
    {ScanLimit::tccMovedByMacOS27, "tccMovedByMacOS27", "Base TCC déplacée par macOS 27"},
    {ScanLimit::tccNotOffered, "tccNotOffered", "Aucune base TCC sur ce système"},
};
}  // namespace

const char* rawValue(ScanLimit limit) {
    for (const auto& e : limitTable)
        if (e.limit == limit) return e.raw;
    // No limit has an empty raw word, so scanLimitFrom turns this back into nothing.
    return "";
}

std::optional<ScanLimit> scanLimitFrom(std::string_view raw) {
    for (const auto& e : limitTable)
        if (raw == e.raw) return e.limit;
    // An unknown word costs a state just its limit; its reason text is still kept by decode.
    return std::nullopt;
}

std::string_view ScanState::reasonOf(ScanLimit limit) {
    for (const auto& e : limitTable)
        if (e.limit == limit) return e.reason;
    return {};
}

std::string UnreadBrowser::place() const {
    std::string out = browser;
    // The dash comes before the first profile and commas before the others: browser X with
    // profiles a and b gives "X — a, b", and without profiles just "X".
    for (std::size_t i = 0; i < profiles.size(); ++i) out += (i ? ", " : " — ") + profiles[i];
    return out;
}

std::string UnreadBrowser::places(const std::vector<UnreadBrowser>& browsers) {
    std::string out;
    for (const auto& b : browsers) out += (out.empty() ? "" : " · ") + b.place();
    return out;
}

namespace {
// Takes pointers to avoid copying the texts; they must outlive the call, as the reasons of
// combine's input states do.
std::string joined(const std::vector<const std::string*>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " ; ";
        out += *parts[i];
    }
    return out;
}
}  // namespace

// Unavailable outweighs partial, and partial outweighs complete. An unavailable result drops the
// partial reasons and unread browsers; an empty list gives complete.
ScanState ScanState::combine(const std::vector<ScanState>& states) {
    std::vector<const std::string*> unavailableReasons;
    std::vector<const std::string*> partialReasons;
    std::vector<UnreadBrowser> unread;
    std::optional<ScanLimit> limit;
    bool oneLimit = true;
    for (const auto& s : states) {
        if (s.kind_ == Kind::unavailable) {
            // The first unavailable state sets the limit and later ones must equal it. A state
            // without a limit also differs from one with it, so such a mix ends with none. The
            // test relies on the reason being pushed afterwards.
            if (unavailableReasons.empty()) limit = s.limit_;
            else if (limit != s.limit_) oneLimit = false;
            unavailableReasons.push_back(&s.reason_);
        } else if (s.kind_ == Kind::partial) {
            partialReasons.push_back(&s.reason_);
            unread.insert(unread.end(), s.unreadBrowsers_.begin(), s.unreadBrowsers_.end());
        }
    }
    if (!unavailableReasons.empty()) {
        ScanState out = unavailable(joined(unavailableReasons));
        // The limit has to be carried separately: two reasons joined as "A ; B" no longer equal
        // any wording in limitTable, so decode could not recover it from the text.
        if (oneLimit) out.limit_ = limit;
        return out;
    }
    if (!partialReasons.empty()) return partial(joined(partialReasons), std::move(unread));
    return complete();
}

PlistValue ScanState::encode(const std::map<ScanSource, ScanState>& states) {
    PlistValue::Dictionary out;
    for (const auto& [source, state] : states) {
        // If all sources are complete, the result is an empty dictionary.
        if (state.isComplete()) continue;
        PlistValue::Dictionary entry;
        entry["state"] = PlistValue(state.isPartial() ? "partial" : "unavailable");
        entry["reason"] = PlistValue(state.reason_);
        if (state.limit_) entry["limit"] = PlistValue(rawValue(*state.limit_));
        if (!state.unreadBrowsers_.empty()) {
            PlistValue::Array browsers;
            for (const auto& b : state.unreadBrowsers_) {
                PlistValue::Array profiles;
                for (const auto& p : b.profiles) profiles.emplace_back(p);
                browsers.emplace_back(PlistValue::Dictionary{{"browser", PlistValue(b.browser)},
                                                             {"profiles", PlistValue(std::move(profiles))}});
            }
            entry["unreadBrowsers"] = PlistValue(std::move(browsers));
        }
        out[rawValue(source)] = PlistValue(std::move(entry));
    }
    return PlistValue(std::move(out));
}

namespace {
// The "unreadBrowsers" list, leniently: an entry without a browser's name is dropped, a
// profile that is not a text too.
std::vector<UnreadBrowser> unreadBrowsersOf(const PlistValue* value) {
    std::vector<UnreadBrowser> out;
    if (!value || !value->isArray()) return out;
    for (const auto& item : *value->array()) {
        if (!item.isDictionary()) continue;
        auto browser = item.stringFor("browser");
        if (!browser || browser->empty()) continue;
        UnreadBrowser b{std::move(*browser), {}};
        // Missing or mistyped profiles still keep the browser, which place() then shows by name
        // alone.
        if (const PlistValue* profiles = item.find("profiles"); profiles && profiles->isArray())
            for (const auto& p : *profiles->array())
                if (p.isString()) b.profiles.push_back(*p.string());
        out.push_back(std::move(b));
    }
    return out;
}
}  // namespace

std::map<ScanSource, ScanState> ScanState::decode(const PlistValue* value) {
    std::map<ScanSource, ScanState> out;
    // A missing value gives an empty map, the same as when encode had nothing to report.
    if (!value || !value->isDictionary()) return out;
    for (const auto& [key, entry] : *value->dictionary()) {
        auto source = scanSourceFrom(key);
        if (!source || !entry.isDictionary()) continue;
        auto word = entry.stringFor("state");
        if (!word) continue;
        // A missing reason does not discard the entry, because the state word matters more than
        // its text.
        std::string reason = entry.stringFor("reason").value_or(std::string());
        if (*word == "partial")
            out.insert_or_assign(*source, partial(std::move(reason), unreadBrowsersOf(entry.find("unreadBrowsers"))));
        else if (*word == "unavailable") {
            ScanState state = unavailable(std::move(reason));
            // A "limit" field decides even when its word is unknown. The wording is compared only
            // without that field: "Aucune base TCC sur ce système" then gives tccNotOffered.
            if (auto raw = entry.stringFor("limit")) state.limit_ = scanLimitFrom(*raw);
            else
                for (const auto& e : limitTable)
                    if (state.reason_ == e.reason) state.limit_ = e.limit;
            out.insert_or_assign(*source, std::move(state));
        }
    }
    return out;
}

}  // namespace quorrin
