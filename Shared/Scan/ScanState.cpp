#include "Shared/Scan/ScanState.hpp"

namespace quorrin {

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
    for (ScanSource s : allScanSources()) {
        if (raw == rawValue(s)) return s;
    }
    return std::nullopt;
}

const std::vector<ScanSource>& allScanSources() {
    static const std::vector<ScanSource> all{ScanSource::tcc, ScanSource::browserExtensions, ScanSource::mcp,
                                             ScanSource::apps};
    return all;
}

namespace {
std::string joined(const std::vector<const std::string*>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += " ; ";
        out += *parts[i];
    }
    return out;
}
}  // namespace

ScanState ScanState::combine(const std::vector<ScanState>& states) {
    std::vector<const std::string*> unavailableReasons;
    std::vector<const std::string*> partialReasons;
    for (const auto& s : states) {
        if (s.kind_ == Kind::unavailable) unavailableReasons.push_back(&s.reason_);
        else if (s.kind_ == Kind::partial) partialReasons.push_back(&s.reason_);
    }
    if (!unavailableReasons.empty()) return unavailable(joined(unavailableReasons));
    if (!partialReasons.empty()) return partial(joined(partialReasons));
    return complete();
}

PlistValue ScanState::encode(const std::map<ScanSource, ScanState>& states) {
    PlistValue::Dictionary out;
    for (const auto& [source, state] : states) {
        if (state.isComplete()) continue;
        PlistValue::Dictionary entry;
        entry["state"] = PlistValue(state.isPartial() ? "partial" : "unavailable");
        entry["reason"] = PlistValue(state.reason_);
        out[rawValue(source)] = PlistValue(std::move(entry));
    }
    return PlistValue(std::move(out));
}

std::map<ScanSource, ScanState> ScanState::decode(const PlistValue* value) {
    std::map<ScanSource, ScanState> out;
    if (!value || !value->isDictionary()) return out;
    for (const auto& [key, entry] : *value->dictionary()) {
        auto source = scanSourceFrom(key);
        if (!source || !entry.isDictionary()) continue;
        auto word = entry.stringFor("state");
        if (!word) continue;
        std::string reason = entry.stringFor("reason").value_or(std::string());
        if (*word == "partial") out.insert_or_assign(*source, partial(std::move(reason)));
        else if (*word == "unavailable") out.insert_or_assign(*source, unavailable(std::move(reason)));
    }
    return out;
}

}  // namespace quorrin
