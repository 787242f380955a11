#pragma once
// The words the screens make of a daemon record, in French (the texts' keys themselves): its
// facts as ActivityFactsText says them, or the sentence of a record that has none.
#include <optional>
#include <string>

#include "Shared/App/ActivityFactsText.hpp"
#include "Shared/Core/ActivityEventRecord.hpp"
#include "platform/core/PlistValue.hpp"

namespace quorrin::test {

inline std::optional<std::string> words(const std::optional<ActivityFacts>& facts, const std::string& appName,
                                        const std::string& target, const std::optional<std::string>& details) {
    if (!facts) return details;
    return ActivityFactsText::details(*facts, appName, target, [](const std::string& key) { return key; });
}

inline std::optional<std::string> words(const ActivityEventRecord& r) {
    return words(r.facts, r.appName, r.target, r.details);
}

// The same of a record's XPC dictionary.
inline std::optional<std::string> words(const PlistValue::Dictionary& d) {
    const PlistValue whole(d);
    std::optional<ActivityFacts> facts;
    if (const auto* f = whole.find("facts")) facts = ActivityFacts::from(*f);
    return words(facts, whole.stringFor("appName").value_or(""), whole.stringFor("target").value_or(""),
                 whole.stringFor("details"));
}

}  // namespace quorrin::test
